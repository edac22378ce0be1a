/**
 * Real-browser harness: the built page in Debian's Chromium, served from
 * 127.0.0.1 with the policy the shell sends, and a scriptable fake of the
 * shell's page interface (window.__VESK_SHELL__) in place before any page
 * script runs. `npm run test:browser` runs every browser/*.test.ts with it.
 *
 * A spec:
 *
 *   import { afterAll, expect, test } from "vitest";
 *   import { closeBrowser, openPage } from "./harness";
 *   afterAll(closeBrowser);
 *
 *   test("…", async () => {
 *     const { page, shell, server, problems, close } = await openPage({
 *       entry: "page",                      // or "gallery": browser/gallery/index.html
 *       path: "/",                          // the path to load (the gallery's own path is "/")
 *       viewport: { width: 400, height: 770 },   // the default
 *       colorScheme: "dark",                // prefers-color-scheme; "light" is the default
 *       reducedMotion: "reduce",            // prefers-reduced-motion; "no-preference" is the default
 *       shell: {                            // the fake shell's script (all optional)
 *         replies: {                        // per ipc channel: what "ipc_invoke" answers
 *           "settings:get": { data: {...} },               // {ok: true, data}
 *           "account:getInfo": { error: { code: "…", message: "…" } },  // {ok: false, error}
 *           "vpn:start": { data: null, hold: true },       // stays pending until shell.release()
 *           "node:list": [{ data: [] }, { data: [...] }],  // one per call, the last repeats
 *         },
 *         commands: { "plugin:window|show": null },        // other shell commands (default: null)
 *         rejects: { "plugin:opener|open_url": "refused" }, // a shell-level rejection (a string)
 *         events: { "vpn:onStatus": [{...}, {...}] },      // delivered in order right after the
 *                                                          // page's first listener of that event
 *       },
 *       shellless: true,                    // no window.__VESK_SHELL__ at all (browser preview)
 *     });
 *     await shell.emit("vpn:onStatus", {...});       // to every current listener, in order
 *     await shell.setReply("node:list", { data: [] }); // change a reply later
 *     await shell.release("vpn:start");              // answer held calls (optionally another spec)
 *     await shell.calls();                           // every invoke: [{command, args}], in order
 *     await shell.ipcCalls("settings:set");          // ipc requests: [{channel, payload}]
 *     await shell.listenerCount("vpn:onStatus");
 *     server.requests;                               // every path the page fetched, in order
 *     server.count("/assets/de-");                   // how many requests started with it
 *     await problems();                              // policy violations, console errors and
 *                                                    // uncaught page errors so far (expect [])
 *     await screenshot(page, "home-dark");           // browser/screenshots/home-dark.png
 *     await close();                                 // or let closeBrowser() end everything
 *   });
 *
 * Replies without a script answer {ok: false} with the code "test_unscripted"
 * so that a missing reply shows in the page instead of hanging it. Events and
 * replies are JSON: what the native side sends.
 *
 * Where things come from: the page is the one the CMake build made
 * (build/dev/ui-dist, or $VESK_PAGE_DIR), the policy is what the shell sends
 * with it (printed by the build's vesk_page_policy, or $VESK_PAGE_POLICY
 * naming that program), and the gallery is built once per run by
 * browser/setup.ts into a temporary directory.
 */
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";
// The page's own declaration of window.__VESK_SHELL__.
import type {} from "../src/bridge/shell";

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const repoDir = path.resolve(uiDir, "..");
const buildDir = process.env.VESK_BUILD_DIR ?? path.join(repoDir, "build", "dev");

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// ---------------------------------------------------------------------------
// The fake shell

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface ReplySpec {
  data?: Json;
  error?: { code: string; message: string; details?: Record<string, Json> };
  hold?: boolean;
}

export interface ShellScript {
  replies?: Record<string, ReplySpec | ReplySpec[]>;
  commands?: Record<string, Json>;
  rejects?: Record<string, string>;
  events?: Record<string, Json[]>;
}

export interface ShellCall {
  command: string;
  args: Record<string, Json>;
}

export interface IpcCall {
  channel: string;
  payload: Json;
}

// A script's replies from answers by channel (src/test/fixtures.ts builds
// them), each a success, with `more` laid over them.
export function answering(
  answers: Record<string, unknown>,
  more: ShellScript["replies"] = {},
): NonNullable<ShellScript["replies"]> {
  const replies: NonNullable<ShellScript["replies"]> = {};
  for (const [channel, data] of Object.entries(answers)) replies[channel] = { data: data as Json };
  return { ...replies, ...more };
}

// Runs in the page, before its scripts: defines window.__VESK_SHELL__ (as
// the shell's script does: frozen, not writable) and the test's control
// object window.__VESK_FAKE_SHELL__.
function installFakeShell(scriptText: string): void {
  const script = JSON.parse(scriptText) as ShellScript;
  type Handler = (payload: unknown) => void;
  type Spec = { data?: unknown; error?: unknown; hold?: boolean };
  const replies = new Map<string, Spec[]>();
  const used = new Map<string, number>();
  const setReply = (channel: string, spec: Spec | Spec[]) => {
    replies.set(channel, Array.isArray(spec) ? spec : [spec]);
    used.set(channel, 0);
  };
  for (const [channel, spec] of Object.entries(script.replies ?? {})) setReply(channel, spec);
  const commands = script.commands ?? {};
  const rejects = script.rejects ?? {};
  const queued = new Map(Object.entries(script.events ?? {}).map(([event, list]) => [event, [...list]]));
  const calls: Array<{ command: string; args: unknown }> = [];
  const listeners = new Map<number, { event: string; handler: Handler }>();
  const held: Array<{ channel: string; settle: (spec: Spec) => void }> = [];
  let nextId = 1;
  const copy = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  const envelope = (channel: string, spec: Spec | undefined) => {
    if (spec === undefined) {
      return {
        ok: false,
        data: null,
        error: { code: "test_unscripted", message: `no reply scripted for ${channel}` },
      };
    }
    if (spec.error !== undefined) return { ok: false, data: null, error: copy(spec.error) };
    return { ok: true, data: spec.data === undefined ? null : copy(spec.data), error: null };
  };
  const nextSpec = (channel: string): Spec | undefined => {
    const list = replies.get(channel);
    if (!list || list.length === 0) return undefined;
    const index = used.get(channel) ?? 0;
    used.set(channel, index + 1);
    return list[Math.min(index, list.length - 1)];
  };
  const deliver = (event: string, payload: unknown) => {
    let reached = 0;
    for (const listener of Array.from(listeners.values())) {
      if (listener.event !== event) continue;
      reached += 1;
      try {
        listener.handler(copy(payload));
      } catch (error) {
        console.error(error);
      }
    }
    return reached;
  };

  const invoke = (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    calls.push({ command: String(command), args: copy(args) ?? {} });
    if (Object.hasOwn(rejects, command)) return Promise.reject(rejects[command]);
    if (command === "ipc_invoke") {
      const request = (args as { request?: { channel?: unknown } }).request ?? {};
      const channel = String(request.channel);
      const spec = nextSpec(channel);
      if (spec?.hold) {
        return new Promise((resolve) => {
          held.push({ channel, settle: (answer) => resolve(envelope(channel, answer)) });
        });
      }
      return Promise.resolve(envelope(channel, spec));
    }
    return Promise.resolve(Object.hasOwn(commands, command) ? copy(commands[command]) : null);
  };
  const listen = async (event: string, handler: Handler) => {
    if (typeof handler !== "function") throw "listen: handler is not a function";
    const name = String(event);
    const id = nextId++;
    listeners.set(id, { event: name, handler });
    await invoke("plugin:event|listen", { event: name });
    const pending = queued.get(name);
    if (pending && pending.length > 0) {
      queued.delete(name);
      // After the page's own await of listen() has resumed.
      setTimeout(() => {
        for (const payload of pending) deliver(name, payload);
      }, 0);
    }
    return id;
  };
  const unlisten = async (event: string, id: number) => {
    listeners.delete(id);
    await invoke("plugin:event|unlisten", { event: String(event), eventId: id });
  };

  Object.defineProperty(window, "__VESK_SHELL__", {
    value: Object.freeze({ invoke, listen, unlisten }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  Object.defineProperty(window, "__VESK_FAKE_SHELL__", {
    value: Object.freeze({
      calls: () => copy(calls),
      emit: (event: string, payload: unknown) => deliver(event, payload),
      setReply,
      listenerCount: (event: string) => Array.from(listeners.values()).filter((l) => l.event === event).length,
      release: (channel: string, spec?: Spec) => {
        let released = 0;
        for (let i = 0; i < held.length;) {
          const call = held[i]!;
          if (call.channel !== channel) {
            i += 1;
            continue;
          }
          held.splice(i, 1);
          call.settle(spec ?? { data: replies.get(channel)?.at(-1)?.data ?? null });
          released += 1;
        }
        return released;
      },
    }),
    enumerable: false,
  });
}

export interface ShellControl {
  calls(): Promise<ShellCall[]>;
  ipcCalls(channel?: string): Promise<IpcCall[]>;
  emit(event: string, payload: Json): Promise<number>;
  setReply(channel: string, spec: ReplySpec | ReplySpec[]): Promise<void>;
  release(channel: string, spec?: ReplySpec): Promise<number>;
  listenerCount(event: string): Promise<number>;
}

interface FakeShellControl {
  calls(): ShellCall[];
  emit(event: string, payload: Json): number;
  setReply(channel: string, spec: ReplySpec | ReplySpec[]): void;
  release(channel: string, spec?: ReplySpec): number;
  listenerCount(event: string): number;
}

declare global {
  interface Window {
    __VESK_FAKE_SHELL__?: FakeShellControl;
    __VESK_POLICY_VIOLATIONS__?: string[];
  }
}

// Playwright runs these functions in the page itself; none of them is
// evaluated from text, so the page's policy has nothing to refuse.
function control(page: Page): ShellControl {
  const calls = () =>
    page.evaluate(() => {
      if (!window.__VESK_FAKE_SHELL__) throw new Error("the page runs without the fake shell");
      return window.__VESK_FAKE_SHELL__.calls();
    });
  return {
    calls,
    async ipcCalls(channel) {
      const all = (await calls())
        .filter((call) => call.command === "ipc_invoke")
        .map((call) => (call.args as unknown as { request: IpcCall }).request);
      return channel === undefined ? all : all.filter((call) => call.channel === channel);
    },
    // Values cross as JSON text, as the native side sends them.
    emit: (event, payload) =>
      page.evaluate(([e, text]) => window.__VESK_FAKE_SHELL__!.emit(e, JSON.parse(text)), [
        event,
        JSON.stringify(payload),
      ] as const),
    setReply: (channel, spec) =>
      page.evaluate(([c, text]) => window.__VESK_FAKE_SHELL__!.setReply(c, JSON.parse(text)), [
        channel,
        JSON.stringify(spec),
      ] as const),
    release: (channel, spec) =>
      page.evaluate(([c, text]) => window.__VESK_FAKE_SHELL__!.release(c, text === "" ? undefined : JSON.parse(text)), [
        channel,
        spec === undefined ? "" : JSON.stringify(spec),
      ] as const),
    listenerCount: (event) => page.evaluate((e) => window.__VESK_FAKE_SHELL__!.listenerCount(e), event),
  };
}

// ---------------------------------------------------------------------------
// The page and its server

// The built page; the CMake build writes it.
export function pageDir(): string {
  const dir = process.env.VESK_PAGE_DIR ?? path.join(buildDir, "ui-dist");
  if (!existsSync(path.join(dir, "index.html"))) {
    throw new Error(`no built page in ${dir}: build it first (cmake --build --preset dev)`);
  }
  return dir;
}

let policyText: string | undefined;

// The policy the shell sends with the embedded page, from the native build.
export function pagePolicy(): string {
  if (policyText === undefined) {
    const program = process.env.VESK_PAGE_POLICY ?? path.join(buildDir, "src", "assets", "vesk_page_policy");
    if (!existsSync(program)) {
      throw new Error(`${program} is missing: build it first (cmake --build --preset dev)`);
    }
    policyText = execFileSync(program, { encoding: "utf8" }).trim();
  }
  return policyText;
}

declare module "vitest" {
  export interface ProvidedContext {
    galleryDir: string | null;
  }
}

// The test-only gallery entry (browser/gallery/index.html), which the run's
// global set-up builds once with the page's own build settings into a
// temporary directory.
export function galleryDir(): string {
  const dir = inject("galleryDir");
  if (!dir) throw new Error("there is no gallery: browser/gallery/index.html does not exist");
  return dir;
}

const mimeTypes: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
  svg: "image/svg+xml",
  png: "image/png",
  json: "application/json",
  woff2: "font/woff2",
  ico: "image/x-icon",
  txt: "text/plain",
};

function isFile(file: string): boolean {
  try {
    return statSync(file).isFile();
  } catch {
    return false;
  }
}

export interface PageServer {
  origin: string;
  // Every request path, in the order the requests arrived.
  readonly requests: string[];
  count(prefix: string): number;
  close(): Promise<void>;
}

// Serves `dir` the way the shell serves its table: a trailing "/" removed,
// percent escapes decoded, then the path, the path with ".html", the path
// followed by "/index.html", and last "index.html"; every HTML answer
// carries the policy.
export async function servePage(dir: string, policy = pagePolicy()): Promise<PageServer> {
  const requests: string[] = [];
  const server: Server = createServer((request, response) => {
    let pathname = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    requests.push(pathname);
    if (pathname.endsWith("/")) pathname = pathname.slice(0, -1);
    let decoded = pathname;
    try {
      decoded = decodeURIComponent(pathname);
    } catch {
      // Left as sent, like the shell does with a broken escape.
    }
    const inside = (candidate: string) => {
      const file = path.resolve(dir, `.${path.posix.normalize(`/${candidate}`)}`);
      return file.startsWith(path.resolve(dir) + path.sep) && isFile(file) ? file : undefined;
    };
    const candidates = decoded === "" ? [] : [decoded, `${decoded}.html`, `${decoded}/index.html`];
    candidates.push("index.html");
    const file = candidates.map(inside).find((found) => found !== undefined);
    if (file === undefined) {
      response.writeHead(404).end();
      return;
    }
    const type = mimeTypes[path.extname(file).slice(1)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "content-type": type };
    if (type === "text/html") headers["content-security-policy"] = policy;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    count: (prefix) => requests.filter((request) => request.startsWith(prefix)).length,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// ---------------------------------------------------------------------------
// The browser

let browser: Browser | undefined;
const open = new Set<() => Promise<void>>();

export async function launchBrowser(): Promise<Browser> {
  // Playwright gives every launch a fresh profile (--user-data-dir) of its own.
  browser ??= await chromium.launch({
    executablePath: process.env.VESK_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: chromiumFlags,
  });
  return browser;
}

// Closes every page opened with openPage, its server and the browser.
export async function closeBrowser(): Promise<void> {
  for (const close of Array.from(open)) await close();
  await browser?.close();
  browser = undefined;
}

export interface OpenOptions {
  entry?: "page" | "gallery";
  path?: string;
  viewport?: { width: number; height: number };
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  shell?: ShellScript;
  shellless?: boolean;
  // false: resolve before "load" (the test itself waits for the page to be ready).
  waitForLoad?: boolean;
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  shell: ShellControl;
  server: PageServer;
  // Policy violations, console errors and uncaught errors so far.
  problems(): Promise<string[]>;
  close(): Promise<void>;
}

// Runs in the page before its scripts: every policy violation is kept.
function recordPolicyViolations(): void {
  const seen: string[] = [];
  Object.defineProperty(window, "__VESK_POLICY_VIOLATIONS__", { value: seen, enumerable: false });
  document.addEventListener(
    "securitypolicyviolation",
    (event) => seen.push(`${event.effectiveDirective} refused ${event.blockedURI || "(inline)"}`),
    true,
  );
}

export async function openPage(options: OpenOptions = {}): Promise<OpenedPage> {
  const dir = options.entry === "gallery" ? galleryDir() : pageDir();
  const server = await servePage(dir);
  const context = await (
    await launchBrowser()
  ).newContext({
    viewport: options.viewport ?? { width: 400, height: 770 },
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
    serviceWorkers: "block",
  });
  const page = await context.newPage();
  const logged: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") logged.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => logged.push(`page error: ${error.message}`));
  await page.addInitScript(recordPolicyViolations);
  if (!options.shellless) await page.addInitScript(installFakeShell, JSON.stringify(options.shell ?? {}));

  const close = async () => {
    open.delete(close);
    await context.close();
    await server.close();
  };
  open.add(close);
  await page.goto(server.origin + (options.path ?? "/"), {
    waitUntil: options.waitForLoad === false ? "commit" : "load",
  });
  return {
    page,
    context,
    shell: control(page),
    server,
    problems: async () => {
      const violations = await page.evaluate(() => [...(window.__VESK_POLICY_VIOLATIONS__ ?? [])]);
      return [...violations.map((text) => `policy: ${text}`), ...logged];
    },
    close,
  };
}

// Past every running animation: a panel that slides in is at rest, so that
// its boxes are measured, shot or clicked where they stay.
export async function settle(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
}

// Writes browser/screenshots/NAME.png (the directory is not versioned).
export async function screenshot(page: Page, name: string): Promise<string> {
  const dir = path.join(uiDir, "browser", "screenshots");
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}
