// A stand-in page until the real one is built: it asks the native side for
// the state and shows the answer (or the failure text).
const app = document.getElementById('app');

function show(title, text) {
  app.innerHTML = '';
  const h = document.createElement('h1');
  h.textContent = 'Tolvan Meet';
  const p = document.createElement('p');
  p.className = 'muted';
  p.textContent = title;
  const pre = document.createElement('pre');
  pre.textContent = text;
  const bar = document.createElement('div');
  bar.className = 'bar';
  bar.innerHTML = '<div class="fill" style="width: 40%"></div>';
  app.append(h, p, bar, pre);
}

const bridge = window.__TOLVAN__;
if (!bridge) {
  show('This page runs inside Tolvan Meet.', '');
} else {
  bridge.listen('tray-record', () => show('Record a call…', 'The recording screen is not built yet.'));
  bridge.invoke('get_state', {}).then(
    (state) => show('State', JSON.stringify(state, null, 2)),
    (error) => show('The native side answered:', String(error)),
  );
}
