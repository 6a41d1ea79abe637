/* ---- The kept deck, drawn before the rest of the page arrives ---------------- */
// The page's main script is most of its weight, and on a slow link the deck would wait for all
// of it. So the deck view keeps a picture of the keys it last drew (its markup, for this
// screen size) and this small script, which comes before the main one, puts that picture up
// at once. The main script then draws the live deck in its place, the same keys at the same
// spots; a tap before that does nothing. Anything unusual (another tab last, another screen
// size, no storage) just leaves the view to the main script.
(function () {
  try {
    var tab = localStorage.getItem('pallimor.tab');
    var kept = JSON.parse(localStorage.getItem('pallimor.deckPicture') || 'null');
    if ((tab && tab !== 'apps') || !kept || kept.w !== innerWidth || kept.h !== innerHeight) return;
    var view = document.getElementById('view-apps');
    var body = view.querySelector('.view-body');
    body.className = kept.cls;
    body.setAttribute('style', kept.style);
    body.innerHTML = kept.html;
    view.hidden = false;
    document.getElementById('tab-apps').setAttribute('aria-selected', 'true');
  } catch (e) { /* the main script draws the deck */ }
})();
