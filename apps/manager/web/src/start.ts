// The page's start script: normalise the address, then load the application module lazily.
const params = new URLSearchParams(window.location.search);
if (params.get('preview') === 'pricing') {
  params.delete('preview');
  params.set('page', 'channels');
  const query = params.toString();
  window.history.replaceState(window.history.state, '', `${window.location.pathname}${query ? `?${query}` : ''}${window.location.hash}`);
}

void import('./main').then(({ mount }) => {
  const root = document.getElementById('app');
  if (root) mount(root);
});
