// The site's service worker, and its registration by the pages.
//
// Cross-origin isolation on a host that cannot send the headers for it: the
// console's worker shares memory with the page, which browsers allow only in
// an isolated page. As the service worker, this adds the two headers to every
// response of this site; in a page that is not isolated, it registers itself
// and reloads once. Where the server sends them (scripts/serve-web), the
// headers are there already.
//
// Offline: the service worker keeps the site in a cache, filled when it is
// installed, so that after the first visit the pages open without a network.
// Online it always asks the server first and keeps what comes back, so an
// update of the site replaces what the cache holds; offline it answers from
// the cache. The cache's name carries a version: a service worker of another
// version drops the caches of the others when it takes over.
'use strict';
if (typeof window === 'undefined') {
  const CacheName = 'marigold-site-3';
  // What the pages need, fetched whole on install; the examples from their
  // list. Files a build lacks (the handheld's, without it) are left out.
  const SiteFiles = [
    './', 'index.html', 'style.css', 'app.js', 'channel.js', 'latin1.js', 'console-worker.js', 'coi.js',
    'marigold.js', 'marigold.wasm', 'marigold.worker.js', 'xterm.js', 'xterm.css', 'addon-fit.js',
    'examples/index.json', 'handheld.html', 'handheld.css', 'handheld-page.js', 'handheld-worker.js',
    'handheld.js', 'handheld.wasm', 'handheld.worker.js', 'reference.js', 'docs/language.md', 'docs/limits.md',
    'docs/console.md', 'docs/handheld.md',
  ];

  const isolated = (response) => {
    const headers = new Headers(response.headers);
    headers.set('Cross-Origin-Opener-Policy', 'same-origin');
    headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
    return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
  };

  const keep = async (cache, url) => {
    try {
      const response = await fetch(url, { cache: 'no-cache' });
      if (response.ok) await cache.put(url, isolated(response));
    } catch (error) {
      // Left for the next visit online.
    }
  };

  self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
      const cache = await caches.open(CacheName);
      await Promise.all(SiteFiles.map((file) => keep(cache, new URL(file, self.location.href).href)));
      try {
        const list = await cache.match(new URL('examples/index.json', self.location.href).href);
        const names = list ? await list.json() : [];
        await Promise.all(names.map((name) =>
          keep(cache, new URL(`examples/${encodeURIComponent(name)}`, self.location.href).href)));
      } catch (error) {
        // No examples to keep.
      }
      await self.skipWaiting();
    })());
  });
  self.addEventListener('activate', (event) => event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name !== CacheName && name.startsWith('marigold-site-')) await caches.delete(name);
    }
    await self.clients.claim();
  })()));
  self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
    event.respondWith((async () => {
      let response;
      try {
        response = await fetch(request);
      } catch (error) {
        const cached = await caches.match(request, { cacheName: CacheName });
        if (cached) return cached;
        throw error;
      }
      if (response.status === 0) return response;
      const answer = isolated(response);
      if (response.ok) {
        const cache = await caches.open(CacheName);
        await cache.put(request, answer.clone());
      }
      return answer;
    })());
  });
} else {
  // Why a page cannot run here, and how to get it running, in one line.
  window.marigoldWhatThePageNeeds = () => {
    if (window.location.protocol === 'file:') {
      return 'Opened from a file, this page cannot run: it needs a web server. Run scripts/serve-web and open the ' +
        'address it prints, or put build/web/site on a host with HTTPS.';
    }
    if (!window.isSecureContext) {
      return `Served over plain http from ${window.location.hostname}, this page cannot run: it needs HTTPS or ` +
        'this computer (localhost). Run scripts/serve-web here and open the address it prints, or serve the site ' +
        'over HTTPS.';
    }
    return 'This page needs a browser with shared memory for web pages (cross-origin isolation) and service ' +
      'workers switched on, or a server that sends the isolation headers: scripts/serve-web does.';
  };
}
if (typeof window !== 'undefined' && window.location.protocol !== 'file:' && window.isSecureContext &&
    'serviceWorker' in navigator) {
  // Registered in every page that can have it, isolated or not, for the
  // cache. A page that is not isolated reloads once at most under it: if it
  // is still not isolated after that, the page says so.
  const needsReload = !window.crossOriginIsolated && sessionStorage.getItem('marigold.isolation') !== 'tried';
  window.marigoldWaitsForIsolation = needsReload;
  navigator.serviceWorker.register(document.currentScript.src).then((registration) => {
    if (!needsReload) return;
    sessionStorage.setItem('marigold.isolation', 'tried');
    const reload = () => window.location.reload();
    // Active already (registered by an earlier visit): a reload brings the
    // page under it; else it takes the page over once it is active.
    if (registration.active) reload();
    else navigator.serviceWorker.addEventListener('controllerchange', reload);
  }, () => {
    // No service worker (a browser setting, a private window): the page says what it needs.
    window.marigoldWaitsForIsolation = false;
    if (needsReload && window.marigoldIsolationFailed) window.marigoldIsolationFailed();
  });
}
