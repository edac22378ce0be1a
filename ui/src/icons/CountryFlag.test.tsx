// CountryFlag against loaders that the test answers, in any order.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

afterEach(cleanup);

interface Pending {
  resolve(address: string): void;
  reject(error: unknown): void;
}

const pending = new Map<string, Pending[]>();
const calls: string[] = [];

vi.mock("./flags", () => ({
  fallbackFlag: "/un.svg",
  flagLoaderFor: (code: string) =>
    ["de", "fr", "gb"].includes(code.trim().toLowerCase())
      ? () => {
          const key = code.trim().toLowerCase();
          calls.push(key);
          return new Promise<string>((resolve, reject) => {
            pending.set(key, [...(pending.get(key) ?? []), { resolve, reject }]);
          });
        }
      : undefined,
}));

const { CountryFlag } = await import("./CountryFlag");

async function answer(code: string, address: string | Error) {
  const waiting = pending.get(code)?.shift();
  if (!waiting) throw new Error(`no load of ${code} is waiting`);
  await act(async () => {
    if (address instanceof Error) waiting.reject(address);
    else waiting.resolve(address);
  });
}

function shown(container: HTMLElement) {
  return container.querySelector("img")!.getAttribute("src");
}

beforeEach(() => {
  pending.clear();
  calls.length = 0;
});

describe("CountryFlag loading", () => {
  test("keeps the old flag until the new code's image has arrived", async () => {
    const { container, rerender } = render(<CountryFlag countryCode="de" alt="" />);
    expect(shown(container)).toBe("/un.svg");
    await answer("de", "/de.svg");
    expect(shown(container)).toBe("/de.svg");

    rerender(<CountryFlag countryCode="FR" alt="" />);
    expect(shown(container)).toBe("/de.svg");
    await answer("fr", "/fr.svg");
    expect(shown(container)).toBe("/fr.svg");
    expect(calls).toEqual(["de", "fr"]);
  });

  test("a late answer for a code that has changed is dropped", async () => {
    const { container, rerender } = render(<CountryFlag countryCode="de" alt="" />);
    rerender(<CountryFlag countryCode="fr" alt="" />);
    await answer("fr", "/fr.svg");
    await answer("de", "/de.svg");
    expect(shown(container)).toBe("/fr.svg");
  });

  test("a failed load shows the fallback, unless the code has changed meanwhile", async () => {
    const { container, rerender } = render(<CountryFlag countryCode="de" alt="" />);
    await answer("de", "/de.svg");
    rerender(<CountryFlag countryCode="fr" alt="" />);
    await answer("fr", new Error("offline"));
    expect(shown(container)).toBe("/un.svg");

    rerender(<CountryFlag countryCode="gb" alt="" />);
    rerender(<CountryFlag countryCode="de" alt="" />);
    await answer("gb", new Error("offline"));
    await answer("de", "/de.svg");
    expect(shown(container)).toBe("/de.svg");
  });

  test("a code without a flag shows the fallback at once, dropping the load in flight", async () => {
    const { container, rerender } = render(<CountryFlag countryCode="de" alt="" />);
    await answer("de", "/de.svg");
    rerender(<CountryFlag countryCode="fr" alt="" />);
    rerender(<CountryFlag countryCode="zz" alt="" />);
    expect(shown(container)).toBe("/un.svg");
    await answer("fr", "/fr.svg");
    expect(shown(container)).toBe("/un.svg");
  });

  test("the same code with other spaces or case does not load again", async () => {
    const { container, rerender } = render(<CountryFlag countryCode="de" alt="" />);
    await answer("de", "/de.svg");
    rerender(<CountryFlag countryCode=" DE " alt="" />);
    expect(calls).toEqual(["de"]);
    expect(shown(container)).toBe("/de.svg");
  });

  test("an answer after the flag has gone changes nothing and reports nothing", async () => {
    const errors = vi.spyOn(console, "error");
    const { unmount } = render(<CountryFlag countryCode="de" alt="" />);
    unmount();
    await answer("de", "/de.svg");
    expect(errors).not.toHaveBeenCalled();
  });
});
