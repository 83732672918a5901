// Cross-origin isolation on a host that cannot send the headers for it: the
// console's worker shares memory with the page, which browsers allow only in
// an isolated page. In the page, this registers itself as a service worker and
// reloads once; as the service worker, it adds the two headers to every
// response of this site. Where the server sends them (scripts/serve-web), it
// does nothing.
'use strict';
if (typeof window === 'undefined') {
  self.addEventListener('install', () => self.skipWaiting());
  self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
  self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (new URL(request.url).origin !== self.location.origin) return;
    event.respondWith(
      fetch(request).then((response) => {
        if (response.status === 0) return response;
        const headers = new Headers(response.headers);
        headers.set('Cross-Origin-Opener-Policy', 'same-origin');
        headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
        return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
      }),
    );
  });
} else if (!window.crossOriginIsolated && window.isSecureContext && 'serviceWorker' in navigator) {
  // One reload at most: if the page is still not isolated after it, the page says so.
  const tried = sessionStorage.getItem('marigold.isolation') === 'tried';
  navigator.serviceWorker.register(document.currentScript.src).then((registration) => {
    if (tried) return;
    sessionStorage.setItem('marigold.isolation', 'tried');
    const reload = () => window.location.reload();
    // Active already (registered by an earlier visit): a reload brings the
    // page under it; else it takes the page over once it is active.
    if (registration.active) reload();
    else navigator.serviceWorker.addEventListener('controllerchange', reload);
  });
  window.marigoldWaitsForIsolation = !tried;
}
