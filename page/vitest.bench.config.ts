import { defineConfig } from 'vitest/config';

// Browser benchmarks: figures only, no assertion on a time, never part of the test run.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 1_800_000,
    hookTimeout: 300_000,
  },
});
