/* ---- Full screen and the home-screen deck --------------------------------- */
// A deck on a stand wants every pixel: the header's button asks for full screen where the
// Fullscreen API exists, and a deck saved to the home screen opens without browser chrome.
// In either, the tab bar can be tucked away behind a small handle and brought back by it.
var BARS_KEY = 'pallimor.bars';

var fullscreen = (function () {
  var root = document.documentElement;
  var request = root.requestFullscreen || root.webkitRequestFullscreen;
  var exit = document.exitFullscreen || document.webkitExitFullscreen;

  function element() { return document.fullscreenElement || document.webkitFullscreenElement || null; }

  function standalone() {
    return navigator.standalone === true ||
      !!(window.matchMedia && window.matchMedia('(display-mode: standalone)').matches) ||
      !!(window.matchMedia && window.matchMedia('(display-mode: fullscreen)').matches);
  }

  function full() { return !!element() || standalone(); }

  function render() {
    var on = full();
    var button = $('fullscreen-toggle');
    // A saved deck is full screen already; a browser without the API gets no button.
    hide(button, !request || standalone());
    attr(button, 'aria-pressed', element() ? 'true' : 'false');
    attr(button, 'aria-label', element() ? 'Leave full screen' : 'Full screen');
    attr(document.body, 'data-full', on ? 'true' : 'false');
    var hidden = on && store.get(BARS_KEY) === 'hidden';
    attr(document.body, 'data-bars', hidden ? 'hidden' : 'shown');
    var handle = $('bars-toggle');
    hide(handle, !on);
    attr(handle, 'aria-label', hidden ? 'Show the tabs' : 'Hide the tabs');
    attr(handle, 'aria-expanded', hidden ? 'false' : 'true');
    // The deck measures the room it has from the bars around it.
    dispatchEvent(new Event('resize'));
  }

  function toggle() {
    if (element()) { if (exit) exit.call(document); return; }
    var asked;
    try { asked = request.call(root, { navigationUI: 'hide' }); } catch (e) { asked = null; }
    if (asked && asked.catch) asked.catch(function () { toast('This browser did not allow full screen here.', 'error'); });
  }

  function toggleBars() {
    store.set(BARS_KEY, getAttr(document.body, 'data-bars') === 'hidden' ? 'shown' : 'hidden');
    render();
  }

  onClick($('fullscreen-toggle'), toggle);
  onClick($('bars-toggle'), toggleBars);
  listen(document, 'fullscreenchange', render);
  listen(document, 'webkitfullscreenchange', render);

  return { render: render, full: full };
})();
