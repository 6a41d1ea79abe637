/* ---- Voice view --------------------------------------------------------- */
// Record a note, the computer turns it into text; a placeholder until it is built.
views.voice = placeholderView('voice', 'Voice notes',
  'Record a note here and the computer will write it down for you.', 'Voice notes');
