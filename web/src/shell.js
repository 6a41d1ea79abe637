/* ---- The tabs and their views, from one list ------------------------------- */
// Five tabs, each with the panel it shows: written once here rather than five times over in
// the markup. This runs as soon as the markup before it has arrived, so the tab bar and the
// (still empty) views are there from the first frame, and the deck's head start below finds its
// view in place.
(function () {
  // View, its tab's word (the view's heading too) and icon. The deck's heading is for screen
  // readers only: the keys take the room.
  var VIEWS = [['apps', 'Apps', 'apps'], ['now-playing', 'Media', 'media'], ['stats', 'Stats', 'stats'],
    ['voice', 'Voice', 'voice'], ['camera', 'Camera', 'camera']];
  var views = '', tabs = '';
  VIEWS.forEach(function (v) {
    var name = v[0];
    views += '<section id="view-' + name + '" class="view" role="tabpanel" aria-labelledby="tab-' + name +
      '" data-view="' + name + '" hidden><div class="view-head' + (name === 'apps' ? ' sr-only' : '') +
      '"><h1>' + v[1] + '</h1></div><div class="view-body"></div></section>';
    // Safari before 12.1 knows only the xlink form of the icon's link; newer browsers take either.
    tabs += '<button type="button" class="tab" role="tab" id="tab-' + name + '" data-view="' + name +
      '" aria-controls="view-' + name + '" aria-selected="false"><span class="ico"><svg class="icon" ' +
      'aria-hidden="true"><use xlink:href="#i-' + v[2] + '" href="#i-' + v[2] + '"/></svg></span><span>' +
      v[1] + '</span></button>';
  });
  document.getElementById('main').innerHTML = views;
  document.getElementById('tablist').innerHTML = tabs;
})();
