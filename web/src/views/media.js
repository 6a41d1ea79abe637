/* ---- Media view --------------------------------------------------------- */
// What is playing on the computer, with controls; a placeholder until it is built.
views.media = placeholderView('media', 'Now playing',
  'See what the computer is playing and pause or skip from here.');
