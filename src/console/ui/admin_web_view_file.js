// Called with {name, type, data (base64)}: makes that file the only file of
// the input the click hook marked and tells the page it changed. A page
// without the marked input is left alone.
(function (file) {
  'use strict';
  var input = document.getElementById('injected_file_input');
  if (!input) return false;
  var raw = atob(file.data);
  var bytes = new Uint8Array(raw.length);
  for (var i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  var transfer = new DataTransfer();
  transfer.items.add(new File([bytes], file.name, { type: file.type }));
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
})
