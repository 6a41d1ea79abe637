/* ---- The deck's head start, before the rest of the page arrives -------------- */
// The page's main script is most of its weight, and on a slow link the deck would wait for all
// of it. So this small script, which comes before the main one, asks for the grid at once and
// puts up the picture of the keys the deck view last drew (its markup, for this screen size).
// The main script then draws the live deck in its place, the same keys at the same spots; a
// tap before that does nothing. Anything unusual (another tab last, another screen size, no
// storage) just leaves the view to the main script.
(function () {
  var tab = null;
  try { tab = localStorage.getItem('pallimor.tab'); } catch (e) { /* no storage: the deck is first */ }
  if (tab && tab !== 'apps') return;
  // The grid is asked for now as well, so its answer is here by the time the main script is;
  // api() in the main script takes it up (earlyAnswer) if the code is still the same.
  try {
    var found = /(?:^#|&)k=([^&]*)/.exec(location.hash);
    var code = found ? decodeURIComponent(found[1].replace(/\+/g, ' ')).trim() : '';
    if (code && window.fetch) {
      var grid = fetch('/launcher?k=' + encodeURIComponent(code), { cache: 'no-store', credentials: 'same-origin' });
      grid.catch(function () { /* api() reports it */ });
      window.pallimorFirst = { code: code, '/launcher': grid };
    }
  } catch (e) { /* the main script asks */ }
  try {
    var kept = JSON.parse(localStorage.getItem('pallimor.deckPicture') || 'null');
    if (!kept || kept.w !== innerWidth || kept.h !== innerHeight) return;
    var view = document.getElementById('view-apps');
    var body = view.querySelector('.view-body');
    body.className = kept.cls;
    body.setAttribute('style', kept.style);
    body.innerHTML = kept.html;
    view.hidden = false;
    document.getElementById('tab-apps').setAttribute('aria-selected', 'true');
  } catch (e) { /* the main script draws the deck */ }
})();
