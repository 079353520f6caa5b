import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The shell serves exactly index.html, one script and one stylesheet from its embedded table,
// so everything is bundled into those three files and nothing is fetched at run time.
export default defineConfig({
  plugins: [react()],
  base: './',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
});
