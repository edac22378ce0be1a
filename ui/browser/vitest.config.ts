// `npm run test:browser`: every browser/*.spec.ts in Node, each driving
// Debian's Chromium through the harness. One spec file at a time: the
// machine's other work shares the processor.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export default defineConfig({
  root: uiDir,
  test: {
    environment: "node",
    include: ["browser/**/*.spec.ts"],
    globalSetup: ["browser/setup.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
