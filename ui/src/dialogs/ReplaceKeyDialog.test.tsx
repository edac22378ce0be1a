import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountSnapshot } from "../bridge/types";
import { appStore, createInitialState } from "../store/appStore";
import { ReplaceKeyDialog } from "./ReplaceKeyDialog";
import { deferred, ipcRequests, routeIpc, withI18n } from "./testing";

const { shell } = await vi.hoisted(async () => {
  const { FakeShell, installShell } = await import("../test/fakeShell");
  const fake = new FakeShell();
  installShell(fake);
  return { shell: fake };
});

const newAccount: AccountSnapshot = {
  uuid: "a1",
  enabled: true,
  isPro: true,
  traffic: { used: 0, total: 1000, remaining: 1000 },
  speedLimit: 0,
  deviceLimit: 5,
  nodes: [
    {
      id: "41",
      name: "Osaka 1",
      nodeType: "vless",
      country: "JP",
      city: "Osaka",
      sponsor: null,
      sponsorUrl: null,
      proOnly: true,
      available: true,
    },
  ],
};

const ready = { state: "ready", target: "linux-amd64", version: "1.19.0", sha256: "ab", path: "/opt/core" };

beforeEach(() => {
  shell.calls.length = 0;
  appStore.update({ ...createInitialState(), route: "home", accountKey: "OLD-KEY-0001" });
});

afterEach(() => {
  cleanup();
});

// The dialog with its open state owned here, as the home screen owns it.
function Host({ onSaved, onClosed }: { onSaved: () => void; onClosed: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      {withI18n((t) => (
        <ReplaceKeyDialog
          open={open}
          t={t}
          onSaved={onSaved}
          onOpenChange={(next) => {
            if (!next) onClosed();
            setOpen(next);
          }}
        />
      ))}
    </>
  );
}

function renderDialog() {
  const onSaved = vi.fn();
  const onClosed = vi.fn();
  render(<Host onSaved={onSaved} onClosed={onClosed} />);
  return { onSaved, onClosed };
}

function field(): HTMLInputElement {
  return screen.getByLabelText("Key") as HTMLInputElement;
}

function typeKey(text: string) {
  fireEvent.change(field(), { target: { value: text } });
}

function save() {
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
}

function errorLine(): string {
  return document.getElementById("replace-key-error")?.textContent ?? "";
}

describe("ReplaceKeyDialog", () => {
  it("an accepted key is stored, then the matching core is installed, then the dialog closes", async () => {
    const install = deferred<unknown>();
    routeIpc(shell, { "key:replace": () => newAccount, "runtime:ensure": () => install.promise });
    const { onSaved, onClosed } = renderDialog();

    typeKey("  NEW-KEY-7315 \t");
    save();
    await waitFor(() =>
      expect(ipcRequests(shell).map((request) => request.channel)).toEqual(["key:replace", "runtime:ensure"]),
    );
    expect(ipcRequests(shell)[0]).toEqual({ channel: "key:replace", payload: { key: "NEW-KEY-7315" } });
    // The new account is in while the core installs; the key follows once it is ready.
    expect(appStore.get().nodes.map((node) => node.id)).toEqual(["41"]);
    expect(appStore.get().accountKey).toBe("OLD-KEY-0001");
    expect(screen.getByRole("button", { name: "Save" }).hasAttribute("disabled")).toBe(true);
    expect(field().disabled).toBe(true);
    expect(onSaved).not.toHaveBeenCalled();

    await act(async () => install.resolve(ready));
    expect(appStore.get().accountKey).toBe("NEW-KEY-7315");
    expect(onClosed).toHaveBeenCalledTimes(1);
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      "a key the service rejects",
      { code: "KEY_INVALID", message: "The account key was rejected" },
      "Key is invalid or expired",
    ],
    ["an unreachable service", { code: "NODE_API_TIMEOUT", message: "timed out" }, "Network error. Try again."],
    ["an account without nodes", { code: "NODE_API_EMPTY_NODES", message: "none" }, "Something went wrong"],
  ])("%s keeps the dialog open with its message and installs nothing", async (_name, failure, text) => {
    routeIpc(shell, {
      "key:replace": () => {
        throw failure;
      },
      "runtime:ensure": () => ready,
    });
    const { onSaved, onClosed } = renderDialog();
    typeKey("BAD-KEY");
    save();
    await waitFor(() => expect(errorLine()).toBe(text));
    expect(ipcRequests(shell).map((request) => request.channel)).toEqual(["key:replace"]);
    expect(appStore.get().accountKey).toBe("OLD-KEY-0001");
    expect(onClosed).not.toHaveBeenCalled();
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.getByText("Key").closest("label")?.classList.contains("is-error")).toBe(true);
    expect(screen.getByRole("button", { name: "Save" }).hasAttribute("disabled")).toBe(false);
  });

  it("a failed install after an accepted key keeps the old key in the page, and Save repeats both steps", async () => {
    let installs = 0;
    routeIpc(shell, {
      "key:replace": () => newAccount,
      "runtime:ensure": () => {
        installs += 1;
        if (installs === 1) throw { code: "PRIVILEGED_COMMAND_FAILED", message: "sudo refused" };
        return ready;
      },
    });
    const { onSaved } = renderDialog();
    typeKey("NEW-KEY-7315");
    save();
    await waitFor(() => expect(errorLine()).toBe("System permission setup failed. Try again."));
    expect(appStore.get().accountKey).toBe("OLD-KEY-0001");
    expect(appStore.get().accountSnapshotRevision).toBe(1);

    save();
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(ipcRequests(shell).map((request) => request.channel)).toEqual([
      "key:replace",
      "runtime:ensure",
      "key:replace",
      "runtime:ensure",
    ]);
    expect(appStore.get().accountKey).toBe("NEW-KEY-7315");
  });

  it.each([
    ["an empty field", ""],
    ["spaces only", "   \t "],
  ])("%s asks for a key and sends nothing", (_name, text) => {
    routeIpc(shell, {});
    renderDialog();
    typeKey(text);
    save();
    expect(errorLine()).toBe("Enter a Key");
    expect(ipcRequests(shell)).toEqual([]);
  });

  it("typing clears the error, and reopening shows an empty field without one", async () => {
    routeIpc(shell, {});
    renderDialog();
    save();
    expect(errorLine()).toBe("Enter a Key");
    typeKey("A");
    expect(errorLine()).toBe("");

    typeKey("");
    save();
    expect(errorLine()).toBe("Enter a Key");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "reopen", hidden: true }));
    typeKey("HALF-TYPED");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "reopen", hidden: true }));
    await waitFor(() => expect(field().value).toBe(""));
    expect(errorLine()).toBe("");
  });

  it("Enter while a replacement runs starts nothing more", async () => {
    const reply = deferred<AccountSnapshot>();
    routeIpc(shell, { "key:replace": () => reply.promise, "runtime:ensure": () => ready });
    renderDialog();
    typeKey("NEW-KEY-7315");
    const form = field().closest("form")!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    await act(async () => {});
    expect(ipcRequests(shell).map((request) => request.channel)).toEqual(["key:replace"]);
    await act(async () => reply.resolve(newAccount));
    await waitFor(() => expect(appStore.get().accountKey).toBe("NEW-KEY-7315"));
  });

  it("closed while the replacement runs, the result still reaches the page and closes nothing else", async () => {
    const reply = deferred<AccountSnapshot>();
    routeIpc(shell, { "key:replace": () => reply.promise, "runtime:ensure": () => ready });
    const { onSaved, onClosed } = renderDialog();
    typeKey("NEW-KEY-7315");
    save();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClosed).toHaveBeenCalledTimes(1);

    await act(async () => reply.resolve(newAccount));
    await waitFor(() => expect(appStore.get().accountKey).toBe("NEW-KEY-7315"));
    expect(onClosed).toHaveBeenCalledTimes(1);
    expect(onSaved).toHaveBeenCalledTimes(1);
  });
});
