import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { loadWithShell } from "../test/fakeShell";
import { accountRecord, flush, onFakeTimers, ScriptedShell } from "./testShell";

// Each test loads the page's modules afresh; on a busy machine that alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

type Modules = {
  screen: typeof import("./Onboarding");
  store: typeof import("../store/appStore");
};

async function showOnboarding(shell: ScriptedShell | undefined): Promise<Modules> {
  const modules = await loadWithShell(shell, async () => ({
    screen: await import("./Onboarding"),
    store: await import("../store/appStore"),
    i18n: await import("../i18n"),
  }));
  render(
    <modules.i18n.I18nProvider>
      <modules.screen.OnboardingScreen />
    </modules.i18n.I18nProvider>,
  );
  await flush();
  return modules;
}

const field = () => screen.getByLabelText("Key") as HTMLInputElement;
const errorLine = () => document.getElementById("onboarding-error")?.textContent ?? "";
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const continueButton = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
const getKeyButton = () => screen.getByRole("button", { name: "Get Key" }) as HTMLButtonElement;

onFakeTimers();

describe("onboarding inside the shell", () => {
  it("focuses the key field 80 ms after it shows", async () => {
    await loadWithShell(new ScriptedShell(), async () => {
      const [{ OnboardingScreen }, { I18nProvider }] = await Promise.all([import("./Onboarding"), import("../i18n")]);
      render(
        <I18nProvider>
          <OnboardingScreen />
        </I18nProvider>,
      );
    });
    act(() => vi.advanceTimersByTime(79));
    expect(document.activeElement).not.toBe(field());
    act(() => vi.advanceTimersByTime(1));
    expect(document.activeElement).toBe(field());
  });

  it("a key of spaces asks for a key and sends nothing", async () => {
    const shell = new ScriptedShell();
    await showOnboarding(shell);
    type("   ");
    fireEvent.click(continueButton());
    await flush();
    expect(errorLine()).toBe("Enter a Key");
    expect(field().getAttribute("aria-invalid")).toBe("true");
    expect(document.activeElement).toBe(field());
    expect(shell.channels).toEqual([]);
  });

  it.each([
    {
      step: "the key",
      script: (shell: ScriptedShell) => shell.fail("key:replace", "KEY_INVALID"),
      reason: "Key is invalid or expired",
      first: ["key:replace"],
      remainingBytes: 0,
    },
    {
      // The key is stored and its account in the page, yet the user stays here.
      step: "the installation",
      script: (shell: ScriptedShell) =>
        shell.reply("key:replace", accountRecord).fail("runtime:ensure", "PRIVILEGED_COMMAND_FAILED"),
      reason: "System permission setup failed. Try again.",
      first: ["key:replace", "runtime:ensure"],
      remainingBytes: 29,
    },
  ])(
    "refused at $step: the reason under the field, the typed key kept, and Continue runs both steps again",
    async ({ script, reason, first, remainingBytes }) => {
      const shell = script(new ScriptedShell());
      const { store } = await showOnboarding(shell);
      type("  KEY-2 ");
      fireEvent.click(continueButton());
      await flush();
      expect([errorLine(), field().value, field().getAttribute("aria-invalid")]).toEqual([reason, "  KEY-2 ", "true"]);
      expect(store.appStore.get()).toMatchObject({ route: "loading", remainingBytes });
      expect(continueButton().disabled).toBe(false);

      shell.reply("key:replace", accountRecord).reply("runtime:ensure", { state: "ready" });
      fireEvent.click(continueButton());
      await flush();
      expect(shell.channels).toEqual([...first, "key:replace", "runtime:ensure"]);
      expect(shell.payloads[0]).toEqual({ channel: "key:replace", payload: { key: "KEY-2" } });
      expect(store.appStore.get()).toMatchObject({ route: "home", accountKey: "KEY-2" });
    },
  );

  it("the first keystroke clears the reason; while Continue runs both buttons wait and the account is in before home opens", async () => {
    const shell = new ScriptedShell().fail("key:replace", "KEY_INVALID").reply("runtime:ensure", { state: "ready" });
    const { store } = await showOnboarding(shell);
    type("  BAD-KEY ");
    fireEvent.submit(field().form as HTMLFormElement);
    await flush();
    expect(errorLine()).toBe("Key is invalid or expired");
    type("GOOD-KEY");
    expect(errorLine()).toBe("");

    shell.reply("key:replace", accountRecord).hold("runtime:ensure");
    fireEvent.submit(field().form as HTMLFormElement);
    await flush();
    // Busy: both buttons disabled, a second submit is ignored, the field stays editable.
    expect([continueButton().disabled, getKeyButton().disabled, field().disabled]).toEqual([true, true, false]);
    fireEvent.submit(field().form as HTMLFormElement);
    await flush();
    expect(store.appStore.get().route).toBe("loading");
    expect(store.appStore.get().remainingBytes).toBe(29);

    await act(async () => shell.heldCalls("runtime:ensure")[0]?.resolve({ state: "ready" }));
    await flush();
    expect(shell.payloads).toEqual([
      { channel: "key:replace", payload: { key: "BAD-KEY" } },
      { channel: "key:replace", payload: { key: "GOOD-KEY" } },
      { channel: "runtime:ensure", payload: null },
    ]);
    expect(store.appStore.get()).toMatchObject({ route: "home", accountKey: "GOOD-KEY" });
  });

  it.each([
    [
      "a new key replaces what was typed",
      (shell: ScriptedShell) => shell.reply("key:requestNew", { key: "NEW-KEY-1" }),
      "NEW-KEY-1",
      "",
    ],
    [
      "a failure keeps the typed key and says why",
      (shell: ScriptedShell) => shell.fail("key:requestNew", "NODE_API_TIMEOUT"),
      "typed",
      "Network error. Try again.",
    ],
  ])("Get Key: %s", async (_name, script, keyShown, error) => {
    const shell = script(new ScriptedShell());
    await showOnboarding(shell);
    type("typed");
    fireEvent.click(getKeyButton());
    await flush();
    expect([field().value, errorLine()]).toEqual([keyShown, error]);
    expect(document.activeElement).toBe(field());
    expect(shell.channels).toEqual(["key:requestNew"]);
  });
});

describe("onboarding in the browser preview", () => {
  it("Continue opens home after 300 ms without a request", async () => {
    const { store } = await showOnboarding(undefined);
    type(" DEMO ");
    fireEvent.click(continueButton());
    act(() => vi.advanceTimersByTime(299));
    expect(store.appStore.get().route).not.toBe("home");
    act(() => vi.advanceTimersByTime(1));
    expect(store.appStore.get()).toMatchObject({ route: "home", accountKey: "DEMO" });
  });

  it("Get Key fills in a demonstration key after 300 ms", async () => {
    vi.setSystemTime(new Date(1_765_000_012_345));
    await showOnboarding(undefined);
    fireEvent.click(getKeyButton());
    act(() => vi.advanceTimersByTime(300));
    expect(field().value).toBe("VESK-DEMO-012645");
    expect(field().value).toHaveLength(16);
  });

  it("leaving the screen cancels a pending preview action", async () => {
    const { store } = await showOnboarding(undefined);
    type("DEMO");
    fireEvent.click(continueButton());
    cleanup();
    act(() => vi.advanceTimersByTime(1000));
    expect(store.appStore.get().route).not.toBe("home");
  });
});
