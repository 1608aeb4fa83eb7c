// Runs in every admin page after each completed navigation. Each part keeps
// its own flag on the page's window, so a second run in the same document
// adds nothing: one click posts one request.
(function () {
  'use strict';

  // Touch to mouse: the page's frame cropping, QR-code placement and resize
  // tools listen for mouse events only.
  if (!window._lumoraEnhancedInstalled) {
    window._lumoraEnhancedInstalled = true;
    var selector = '.crop-box, .qr-code-preview, .resize-handle';
    var pointOf = function (event) {
      if (event.changedTouches && event.changedTouches.length) return event.changedTouches[0];
      if (event.touches && event.touches.length) return event.touches[0];
      return null;
    };
    var relay = function (type, cancel) {
      return function (event) {
        var element = event.target;
        if (element && element.nodeType !== 1) element = element.parentElement;
        if (!element || !element.closest || !element.closest(selector)) return;
        var point = pointOf(event);
        if (!point) return;
        if (cancel) event.preventDefault();
        var mouse = new MouseEvent(type, {
          bubbles: true, cancelable: true, view: window, detail: 1,
          screenX: point.screenX, screenY: point.screenY,
          clientX: point.clientX, clientY: point.clientY,
          button: 0, buttons: type === 'mouseup' ? 0 : 1
        });
        (point.target || element).dispatchEvent(mouse);
      };
    };
    var options = { capture: true, passive: false };
    document.addEventListener('touchstart', relay('mousedown', true), options);
    document.addEventListener('touchmove', relay('mousemove', true), options);
    document.addEventListener('touchend', relay('mouseup', false), options);
  }

  // A file input opens the booth's own picker instead of the browser's: the
  // input is marked, and the host hands the chosen file back into it.
  if (!window._lumoraFileHookInstalled) {
    window._lumoraFileHookInstalled = true;
    document.addEventListener('click', function (event) {
      for (var node = event.target; node && node !== document; node = node.parentNode) {
        if (node.nodeType === 1 && node.tagName === 'INPUT' && String(node.type).toLowerCase() === 'file') {
          event.preventDefault();
          event.stopPropagation();
          var marked = document.getElementById('injected_file_input');
          if (marked) marked.removeAttribute('id');
          node.id = 'injected_file_input';
          if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage({ action: 'file_picker' });
          return;
        }
      }
    }, true);
  }
})();
