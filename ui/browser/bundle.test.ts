// The built page's files, read from the build output: the script bundle
// carries exactly the icon definitions the page names and no flag image;
// every flag is a module and an image of its own.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";
import { pageDir } from "./harness";

function mainScript(): string {
  const dir = pageDir();
  const html = readFileSync(path.join(dir, "index.html"), "utf8");
  const src = /<script type="module"[^>]* src="([^"]+)"/.exec(html)?.[1];
  if (!src) throw new Error("index.html loads no module script");
  return readFileSync(path.join(dir, src), "utf8");
}

test("the script bundle holds the page's icon definitions and no others", () => {
  const definitions = [...mainScript().matchAll(/prefix:[`"'](fa[a-z]+)[`"'],iconName:[`"']([a-z0-9-]+)[`"']/g)]
    .map(([, prefix, name]) => `${prefix} ${name}`)
    .sort();
  expect(definitions).toEqual([
    "far circle",
    "far circle-question",
    "far square",
    "fas caret-right",
    "fas check",
    "fas chevron-down",
    "fas chevron-right",
    "fas circle",
    "fas circle-check",
    "fas clock",
    "fas crown",
    "fas download",
    "fas gauge-high",
    "fas gear",
    "fas globe",
    "fas hourglass-half",
    "fas laptop",
    "fas list",
    "fas lock",
    "fas minus",
    "fas plane-departure",
    "fas robot",
    "fas rotate-right",
    "fas shuffle",
    "fas spinner",
    "fas upload",
    "fas wand-magic-sparkles",
    "fas xmark",
  ]);
});

test("flags are files of their own: 264 modules, their images, and the fallback", () => {
  const files = readdirSync(path.join(pageDir(), "assets"));
  const modules = files.filter((file) => /^[a-z]{2}-[A-Za-z0-9_-]{8}\.js$/.test(file));
  const images = files.filter((file) => /^[a-z]{2}-[A-Za-z0-9_-]{8}\.svg$/.test(file));
  expect(modules).toHaveLength(264);
  // 257 images for the codes (some share one) and the United Nations flag.
  expect(images).toHaveLength(258);
  expect(modules.some((file) => file.startsWith("un-"))).toBe(false);
  expect(images.filter((file) => file.startsWith("un-"))).toHaveLength(1);

  // Each module is one statement exporting its image's address.
  const dir = path.join(pageDir(), "assets");
  const uk = readFileSync(
    path.join(
      dir,
      modules.find((file) => file.startsWith("uk-"))!,
    ),
    "utf8",
  );
  const gb = readFileSync(
    path.join(
      dir,
      modules.find((file) => file.startsWith("gb-"))!,
    ),
    "utf8",
  );
  expect(uk).toBe(gb);
  expect(uk).toMatch(/[`"']\/assets\/gb-[A-Za-z0-9_-]{8}\.svg[`"'][^]*export\s*\{\s*\w+ as default\s*\}/);
  expect(uk.length).toBeLessThan(80);

  // No image travels inside the script bundle.
  const script = mainScript();
  expect(script).not.toContain("data:image");
  expect(script).not.toContain("<svg");
});
