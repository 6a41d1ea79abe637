/* ---- Camera view -------------------------------------------------------- */
// Relay this phone's camera and microphone to the computer; a placeholder until it is built.
views.camera = placeholderView('camera', 'Camera and mic',
  'Use this phone as a camera or microphone for the computer.', 'Camera and mic');
