// The console's linter: TypeScript's recommended checks, the Rules of React (hooks), and the layer
// rule that views draw what the app's hooks hand them and never reach the service client themselves.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig([
  globalIgnores(['dist/', 'public/']),
  // A suppression that no longer suppresses anything goes.
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  {
    files: ['src/**/*.{ts,tsx}', 'vite.config.ts'],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    languageOptions: { globals: globals.browser },
    rules: {
      // The Rules of Hooks. The plugin's React Compiler checks are left out: this console is not
      // built with the compiler, and its "latest value in a ref" habit is deliberate.
      'react-hooks/rules-of-hooks': 'error',
      // A missing dependency is a stale read waiting to happen: an error, not a hint.
      'react-hooks/exhaustive-deps': 'error',
      // `_name` marks a parameter a signature needs and the body does not read.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // Views receive their data and actions from the app's hooks (`shell`); requests to the cloud
    // service are made there, once, with their cancelling and state tracking.
    files: ['src/views/**/*.{ts,tsx}'],
    rules: {
      // Backend commands likewise go through the command client's typed wrappers, not by name.
      'no-restricted-syntax': [
        'error',
        {
          selector: "CallExpression[callee.property.name='call'][callee.object.property.name='desktopClient']",
          message: 'Views call the desktop client\'s typed command wrappers, not desktopClient.call.',
        },
      ],
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/lib/api', '**/lib/api/*'],
              message: 'Views do not call the service client: take the data and actions from the app hooks (shell).',
            },
          ],
        },
      ],
    },
  },
  {
    // The tests read the tutorial scripts' globals, which carry no types.
    files: ['src/tests/**/*.{ts,tsx}'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    files: ['e2e/**/*.mjs', 'bench/**/*.mjs', '*.mjs', '*.js'],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
]);
