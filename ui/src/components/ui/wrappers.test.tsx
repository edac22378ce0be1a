import { createRef, type ReactElement } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, Card, CardContent, Input, Label, Separator, Switch } from "./index";

afterEach(() => {
  cleanup();
});

describe("Button", () => {
  it.each([
    [{}, "ui-button ui-button-default ui-button-default"],
    [{ variant: "secondary" as const }, "ui-button ui-button-secondary ui-button-default"],
    [
      { variant: "ghost" as const, size: "icon" as const, className: "connection-dial" },
      "ui-button ui-button-ghost ui-button-icon connection-dial",
    ],
    [{ variant: "link" as const, size: "sm" as const, className: "" }, "ui-button ui-button-link ui-button-sm"],
  ])("%o gives the classes %s", (props, expected) => {
    render(<Button {...props}>Go</Button>);
    expect(screen.getByRole("button", { name: "Go" }).className).toBe(expected);
  });

  it("sets no type of its own and passes properties and the reference on", () => {
    const ref = createRef<HTMLButtonElement>();
    const onClick = vi.fn();
    render(
      <Button ref={ref} aria-label="Refresh" id="refresh" disabled={false} onClick={onClick}>
        x
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Refresh" });
    expect(button.hasAttribute("type")).toBe(false);
    expect(button.id).toBe("refresh");
    expect(ref.current).toBe(button);
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe("thin wrappers", () => {
  it.each<[string, ReactElement, string, string]>([
    ["Card", <Card data-testid="w" className="stats-card" />, "DIV", "ui-card stats-card"],
    ["CardContent", <CardContent data-testid="w" />, "DIV", "ui-card-content"],
    ["Input", <Input data-testid="w" id="onboarding-key" />, "INPUT", "ui-input"],
    ["Label", <Label data-testid="w" className="field is-error" />, "LABEL", "ui-label field is-error"],
    ["Separator", <Separator data-testid="w" className="stat-divider" />, "DIV", "ui-separator stat-divider"],
  ])("%s renders its element with its classes", (_name, element, tagName, className) => {
    render(element);
    const node = screen.getByTestId("w");
    expect(node.tagName).toBe(tagName);
    expect(node.className).toBe(className);
  });

  it("Separator has the separator role", () => {
    render(<Separator />);
    expect(screen.getByRole("separator").className).toBe("ui-separator");
  });

  it("Input hands its element to the reference", () => {
    const ref = createRef<HTMLInputElement>();
    render(<Input ref={ref} aria-label="Key" />);
    expect(ref.current).toBe(screen.getByRole("textbox", { name: "Key" }));
  });
});

describe("Switch", () => {
  it.each([
    [true, "true", "ui-switch is-checked settings-switch", false],
    [false, "false", "ui-switch settings-switch", true],
  ])(
    "checked=%s reports aria-checked %s and asks for the opposite on a press",
    (checked, ariaChecked, className, asked) => {
      const onCheckedChange = vi.fn();
      render(
        <Switch
          checked={checked}
          onCheckedChange={onCheckedChange}
          className="settings-switch"
          aria-label="Start at login"
        />,
      );
      const button = screen.getByRole("switch", { name: "Start at login" });
      expect(button.getAttribute("type")).toBe("button");
      expect(button.getAttribute("aria-checked")).toBe(ariaChecked);
      expect(button.className).toBe(className);
      expect(button.querySelectorAll("span.ui-switch-thumb")).toHaveLength(1);

      fireEvent.click(button);
      expect(onCheckedChange).toHaveBeenCalledExactlyOnceWith(asked);
      // The caller owns the value: nothing changed by itself.
      expect(button.getAttribute("aria-checked")).toBe(ariaChecked);
    },
  );
});
