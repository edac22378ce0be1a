// Global set-up of the browser tests: checks that the built page and the
// native policy program are there, and builds the test-only gallery entry
// into a temporary directory that the teardown removes.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { pageDir, pagePolicy, uiDir } from "./harness";

export default async function setup(project: TestProject): Promise<() => void> {
  pageDir();
  pagePolicy();
  const root = path.join(uiDir, "browser", "gallery");
  let outDir: string | null = null;
  if (existsSync(path.join(root, "index.html"))) {
    outDir = mkdtempSync(path.join(tmpdir(), "vesk-gallery-"));
    await build({
      configFile: path.join(uiDir, "vite.config.ts"),
      root,
      logLevel: "warn",
      build: { outDir, emptyOutDir: true },
    });
  }
  project.provide("galleryDir", outDir);
  return () => {
    if (outDir !== null) rmSync(outDir, { recursive: true, force: true });
  };
}
