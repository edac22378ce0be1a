import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { httpsAddress } from "./accountPage";
import { AccountStatusDialog, type AccountProblem } from "./AccountStatusDialog";
import { DisclosurePanel } from "./DisclosurePanel";
import { deferred, ipcRequests, otherCommands, routeIpc, withI18n } from "./testing";
import { UpgradeDialog } from "./UpgradeDialog";

const { shell } = await vi.hoisted(async () => {
  const { FakeShell, installShell } = await import("../test/fakeShell");
  const fake = new FakeShell();
  installShell(fake);
  return { shell: fake };
});

beforeEach(() => {
  shell.calls.length = 0;
});

afterEach(() => {
  cleanup();
});

function opened(): string[] {
  return otherCommands(shell)
    .filter((call) => call.command === "plugin:opener|open_url")
    .map((call) => call.args.url as string);
}

type Which = { kind: "status"; status: AccountProblem } | { kind: "upgrade" };

function Host({ which, onClosed }: { which: Which; onClosed: () => void }) {
  const [open, setOpen] = useState(true);
  const onOpenChange = (next: boolean) => {
    if (!next) onClosed();
    setOpen(next);
  };
  return withI18n((t) =>
    which.kind === "status" ? (
      <AccountStatusDialog open={open} onOpenChange={onOpenChange} t={t} status={which.status} />
    ) : (
      <UpgradeDialog open={open} onOpenChange={onOpenChange} t={t} />
    ),
  );
}

function renderDialog(which: Which) {
  const onClosed = vi.fn();
  render(<Host which={which} onClosed={onClosed} />);
  return { onClosed, dialog: screen.getByRole("dialog") };
}

describe("AccountStatusDialog", () => {
  it.each([
    {
      status: "disabled" as const,
      title: "Key disabled",
      icon: "account-status-title-icon",
      text: "This Key is disabled. Go to the Vesk website to enable it.",
      channel: "account:getActivateUrl",
      url: "https://account.example/activate?k=1",
    },
    {
      status: "exhausted" as const,
      title: "Traffic exhausted",
      icon: "account-status-title-icon",
      text: "This Key has no traffic remaining. Go to the Vesk website to reset its traffic.",
      channel: "account:getResetUrl",
      url: "https://account.example/reset",
    },
  ])("$status: its title, text and page", async ({ status, title, icon, text, channel, url }) => {
    routeIpc(shell, { [channel]: () => ({ url: `  ${url} ` }) });
    const { onClosed, dialog } = renderDialog({ kind: "status", status });
    expect(within(dialog).getByRole("heading").textContent).toBe(title);
    expect(within(dialog).getByRole("heading").querySelector(`.${icon}`)).not.toBeNull();
    expect(dialog.classList.contains("alert-dialog")).toBe(true);
    expect(dialog.classList.contains("account-status-dialog")).toBe(true);
    expect(within(dialog).getByText(text)).toBeTruthy();

    fireEvent.click(within(dialog).getByRole("button", { name: "Go" }));
    await waitFor(() => expect(onClosed).toHaveBeenCalledTimes(1));
    expect(ipcRequests(shell)).toEqual([{ channel, payload: null }]);
    expect(opened()).toEqual([url]);
  });

  it("a second press while the first runs does nothing, and both buttons wait", async () => {
    const reply = deferred<{ url: string }>();
    routeIpc(shell, { "account:getActivateUrl": () => reply.promise });
    const { dialog, onClosed } = renderDialog({ kind: "status", status: "disabled" });
    const go = within(dialog).getByRole("button", { name: "Go" });
    fireEvent.click(go);
    fireEvent.click(go);
    await act(async () => {});
    expect(ipcRequests(shell)).toHaveLength(1);
    expect(go.hasAttribute("disabled")).toBe(true);
    expect(within(dialog).getByRole("button", { name: "Cancel" }).hasAttribute("disabled")).toBe(true);
    await act(async () => reply.resolve({ url: "https://account.example/a" }));
    expect(onClosed).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      "the address request fails",
      {
        "account:getResetUrl": () => {
          throw { code: "KEY_MISSING", message: "No account key is stored" };
        },
      },
      [],
    ],
    [
      "the service answers a page that is not https",
      { "account:getResetUrl": () => ({ url: "http://account.example/reset" }) },
      [],
    ],
    ["the service answers a script address", { "account:getResetUrl": () => ({ url: "javascript:alert(1)" }) }, []],
  ])("when %s, the failure is logged and the dialog stays open for another try", async (_name, handlers, urls) => {
    routeIpc(shell, handlers);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { dialog, onClosed } = renderDialog({ kind: "status", status: "exhausted" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Go" }));
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith("Failed to open the account recovery page", expect.anything()),
    );
    expect(opened()).toEqual(urls);
    expect(onClosed).not.toHaveBeenCalled();
    expect(within(dialog).getByRole("button", { name: "Go" }).hasAttribute("disabled")).toBe(false);
  });

  it("a browser hand-over the shell refuses keeps the dialog open", async () => {
    routeIpc(shell, { "account:getActivateUrl": () => ({ url: "https://account.example/a" }) });
    const routed = shell.respond;
    shell.respond = (call) =>
      call.command === "plugin:opener|open_url" ? Promise.reject("not allowed") : routed(call);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { dialog, onClosed } = renderDialog({ kind: "status", status: "disabled" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Go" }));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Failed to open the account recovery page", "not allowed"));
    expect(onClosed).not.toHaveBeenCalled();
  });

  it("while it closes, it keeps the form it was open with", () => {
    const { rerender } = render(
      withI18n((t) => <AccountStatusDialog open onOpenChange={() => {}} t={t} status="exhausted" />),
    );
    rerender(withI18n((t) => <AccountStatusDialog open={false} onOpenChange={() => {}} t={t} status="disabled" />));
    const overlay = document.querySelector(".ui-overlay")!;
    expect(overlay.getAttribute("data-state")).toBe("closed");
    expect(overlay.querySelector("h2")?.textContent).toBe("Traffic exhausted");
  });

  it("Cancel closes it without a request", () => {
    routeIpc(shell, {});
    const { dialog, onClosed } = renderDialog({ kind: "status", status: "disabled" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(onClosed).toHaveBeenCalledTimes(1);
    expect(ipcRequests(shell)).toEqual([]);
  });
});

describe("UpgradeDialog", () => {
  it("lists the five benefits in order and opens the purchase page", async () => {
    routeIpc(shell, { "account:getBuyProUrl": () => ({ url: "https://account.example/pro" }) });
    const { dialog, onClosed } = renderDialog({ kind: "upgrade" });
    expect(within(dialog).getByRole("heading").textContent).toBe("Upgrade to Pro");
    expect(within(dialog).getByRole("heading").querySelector(".pro-dialog-title-icon")).not.toBeNull();
    expect(within(dialog).getByText("Upgrade to Pro? Includes:")).toBeTruthy();
    expect(
      within(dialog)
        .getAllByRole("listitem")
        .map((item) => item.textContent),
    ).toEqual([
      "Traffic quota: 1000GB",
      "Pro nodes without site restrictions",
      "Max speed: 200Mbps",
      "Key stays active without inactivity removal",
      "Ad-free across the platform",
    ]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Upgrade now" }));
    await waitFor(() => expect(onClosed).toHaveBeenCalledTimes(1));
    expect(ipcRequests(shell)).toEqual([{ channel: "account:getBuyProUrl", payload: null }]);
    expect(opened()).toEqual(["https://account.example/pro"]);
  });

  it("a failed request is logged with its own text and the dialog stays", async () => {
    routeIpc(shell, {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { dialog, onClosed } = renderDialog({ kind: "upgrade" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Upgrade now" }));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Failed to open the upgrade page", expect.anything()));
    expect(onClosed).not.toHaveBeenCalled();
  });
});

describe("DisclosurePanel", () => {
  it("shows its three sections in order and offers nothing but closing", () => {
    render(withI18n((t) => <DisclosurePanel open onOpenChange={() => {}} t={t} />));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading", { level: 2 }).textContent).toBe("Privacy & ads disclosure");
    expect(
      within(dialog)
        .getAllByRole("heading", { level: 3 })
        .map((heading) => heading.textContent),
    ).toEqual(["Service nature", "Required permissions", "Ads & data"]);
    expect(Array.from(dialog.querySelectorAll(".disclosure-content section p")).map((p) => p.textContent)).toEqual([
      "Vesk is a proxy app. When enabled, traffic may pass through our nodes or provider nodes.",
      "Vesk requests permission to create a traffic channel and send notifications, keeping the service status visible while active.",
      "This app has no built-in Google ad module, but may open Google-related ad pages. See Google's privacy policy for details.",
    ]);
    expect(
      within(dialog)
        .getAllByRole("button")
        .map((button) => button.getAttribute("aria-label")),
    ).toEqual(["Close"]);
  });
});

describe("httpsAddress", () => {
  it.each([
    ["https://pay.example/checkout?id=7", "https://pay.example/checkout?id=7"],
    ["  https://pay.example  ", "https://pay.example/"],
    ["HTTPS://Pay.Example/x", "https://pay.example/x"],
  ])("hands over %j as %j", (url, expected) => {
    expect(httpsAddress({ url })).toBe(expected);
  });

  it.each([
    ["http://pay.example"],
    ["file:///etc/passwd"],
    ["javascript:alert(1)"],
    ["pay.example/checkout"],
    [""],
    ["https://"],
  ])("refuses %j", (url) => {
    expect(() => httpsAddress({ url })).toThrow("The account service answered an address that is not https");
  });
});
