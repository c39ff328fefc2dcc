import { type HtmlTagDescriptor, type Plugin, defineConfig, loadEnv } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { RELEASE_API_BASE } from './service-host.mjs';

// The one version string of the project: the project() line of the top CMakeLists.txt.
function projectVersion(): string {
  const text = readFileSync(new URL('../../../CMakeLists.txt', import.meta.url), 'utf8');
  const match = /project\(\s*\w+\s+VERSION\s+([0-9][0-9A-Za-z.+-]*)/.exec(text);
  if (!match) throw new Error('CMakeLists.txt: no project() VERSION');
  return match[1];
}

// The console is embedded into the manager and served from its own origin; every asset is a
// file of its own so the Content-Security-Policy (script-src 'self') holds without exceptions.
//
// `vite build` (mode "production") is the release console: it talks to the cloud service's
// absolute HTTPS base. Any other mode (`npm run build:dev`, mode "localservice") reads
// VITE_ASSISTANT_API_BASE, default "/assistant-api", which the local stand-in answers.
// The start script imports the application module lazily. What the first view needs is asked for
// by the page itself, so it loads in parallel with the start script rather than after it: the
// application module (modulepreload) and its style sheet, as a plain stylesheet link: the import's
// preload step finds it in place and loads nothing more, and the page's first paint already has the
// console's background. (A style preload would not do: WebKit warns about a preload that the
// dynamic import then loads on its own.)
function firstViewLinks(): Plugin {
  return {
    name: 'tessalo-first-view-links',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find(
          (c) => c.type === 'chunk' && c.isDynamicEntry && c.facadeModuleId?.endsWith('/src/main.tsx'),
        );
        if (!chunk || chunk.type !== 'chunk') return [];
        const styles: HtmlTagDescriptor[] = [...(chunk.viteMetadata?.importedCss ?? [])].map((css) => ({
          tag: 'link',
          attrs: { rel: 'stylesheet', crossorigin: true, href: `./${css}` },
          injectTo: 'head',
        }));
        return [...styles, { tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `./${chunk.fileName}` }, injectTo: 'head' }];
      },
    },
  };
}

// The embedded console draws its logo once, in the sidebar: the window shows no favicon, so the
// release build drops the icon link rather than have the page fetch and decode the logo twice.
// (The local build keeps it for the browser tab.)
function dropFaviconLink(): Plugin {
  return {
    name: 'tessalo-drop-favicon-link',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace(/[ \t]*<link rel="icon"[^>]*>\r?\n?/, ''),
    },
  };
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), 'VITE_');
  const apiBase = mode === 'production' ? RELEASE_API_BASE : env.VITE_ASSISTANT_API_BASE || '/assistant-api';
  return {
    plugins: [tailwindcss(), firstViewLinks(), ...(mode === 'production' ? [dropFaviconLink()] : [])],
    base: './',
    define: { __ASSISTANT_API_BASE__: JSON.stringify(apiBase), __APP_VERSION__: JSON.stringify(projectVersion()) },
    build: {
      // The release console goes to dist/ (embedded by the manager); the local one never overwrites it.
      outDir: mode === 'production' ? 'dist' : 'dist-local',
      emptyOutDir: true,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      target: 'es2022',
      sourcemap: false,
      rolldownOptions: {
        // Non-ASCII text is written as escapes, so the engine holds each script as 8-bit text: the
        // console's Chinese strings would otherwise make it keep (and lex) the whole chunk as UTF-16.
        output: { charset: 'ascii' },
        onLog(level, log, handler) {
          // lucide-react marks its modules "use client"; that directive means nothing here.
          if (log.code === 'MODULE_LEVEL_DIRECTIVE') return;
          handler(level, log);
        },
      },
    },
    test: {
      include: ['src/**/*.test.ts'],
      environment: 'node',
    },
  };
});
