// ESLint for the page. TypeScript is parsed through Babel's TypeScript preset: the page's compiler
// (TypeScript 7) has no JavaScript API for the TypeScript ESLint parser, and tsc already checks types,
// unused names and undefined names, so the rules here are the ones tsc does not cover.
import js from '@eslint/js';
import babelParser from '@babel/eslint-parser';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/', 'test-results/'] },
  js.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ['**/*.{js,ts,tsx}'],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: [
            ['@babel/preset-typescript', { isTSX: true, allExtensions: true }],
            ['@babel/preset-react', { runtime: 'automatic' }],
          ],
        },
      },
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // tsc reports these with type knowledge (noUnusedLocals, noUnusedParameters, strict).
      'no-unused-vars': 'off',
      'no-undef': 'off',
      'no-redeclare': 'off',
    },
  },
];
