// The web view bridge of the host program, loaded by the pages the host shows in its component
// windows: page messages go to the component's controller as "JSMessage" events, and the script
// calls the module runs in the page come back and run here. Native side: the /api/page routes of
// hostsim/zorhost/Serve.cpp. The page's address carries the run's token, the component's instance
// name and the key of this load; without them the host refuses to hear the page.
'use strict';

(function () {
  const query = new URLSearchParams(location.search);
  const token = query.get('token') || '';
  const component = query.get('component') || '';
  const key = query.get('key') || '';
  let sending = Promise.resolve();

  // Page messages reach the host one after the other, in the order the page sent them.
  function sendMessage(text) {
    const post = () => fetch('/api/page/message', {
      method: 'POST',
      headers: { 'X-Zorhost-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ component, key, message: String(text) }),
    }).then(async (response) => {
      if (!response.ok) console.error('zorhost: page message refused', text, await response.text());
    });
    sending = sending.then(post, post);
    return sending;
  }

  function showClosed() {
    document.documentElement.dataset.zorhostClosed = 'true';
  }

  // Each text is a script call the module built (for instance BuildGoodPaths('...');): it runs in
  // the page's global scope, where the page defines its functions.
  function run(script) {
    try {
      new Function(script)();
    } catch (error) {
      console.error('zorhost: script call failed', script, error);
    }
  }

  async function receive() {
    let next = 0;
    for (;;) {
      try {
        const response = await fetch(`/api/page/scripts?component=${encodeURIComponent(component)}` +
                                     `&key=${encodeURIComponent(key)}&after=${next}`,
                                     { headers: { 'X-Zorhost-Token': token } });
        if (!response.ok) return showClosed();
        const answer = await response.json();
        for (const script of answer.scripts) run(script);
        next = answer.next;
        if (answer.closed) return showClosed();
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 1000));
      }
    }
  }

  window.zorhost = { sendMessage, component };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', receive);
  else receive();
})();
