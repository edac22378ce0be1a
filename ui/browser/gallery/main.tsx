// Test-only page: every primitive in the page's own stylesheet, one scene at a
// time (?scene=controls|form|select|dialog|sheet|alert), optionally with
// ?theme=light|dark written to the root as the page's theme setting does.

import { useState, type JSX } from "react";
import { createRoot } from "react-dom/client";
import {
  Button,
  Card,
  CardContent,
  Dialog,
  Input,
  Label,
  Select,
  Separator,
  Sheet,
  Switch,
} from "../../src/components/ui";
import { Icon } from "../../src/icons/Icon";
import { I18nProvider } from "../../src/i18n";
import { installFitFactor } from "../../src/styles/fit";
import "../../src/styles.css";

const params = new URLSearchParams(location.search);
const scene = params.get("scene") ?? "controls";
const theme = params.get("theme");
if (theme === "light" || theme === "dark") {
  document.documentElement.setAttribute("data-theme", theme);
}
installFitFactor();

const refreshOptions = [
  { value: "off", label: "Off" },
  { value: "6h", label: "Every 6 hours" },
  { value: "12h", label: "Every 12 hours" },
  { value: "24h", label: "Every 24 hours" },
];

const languageOptions = [
  { value: "en", label: "English" },
  { value: "zh", label: "中文" },
  { value: "ru", label: "Русский" },
  { value: "es", label: "Español" },
  { value: "pt", label: "Português" },
  { value: "xx", label: "A language whose name is far too long for the trigger" },
];

const box = { padding: "16px 20px", display: "flex", flexDirection: "column", gap: 12 } as const;
const row = { display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap" } as const;

function Controls() {
  const [on, setOn] = useState(true);
  const [off, setOff] = useState(false);
  return (
    <div style={box}>
      <div style={row}>
        <Button>Default</Button>
        <Button variant="secondary">Secondary</Button>
        <Button variant="outline">Outline</Button>
      </div>
      <div style={row}>
        <Button variant="link">Link</Button>
        <Button variant="ghost" size="icon" aria-label="Settings">
          <Icon name="fa-gear" />
        </Button>
        <Button variant="secondary" size="icon" aria-label="Reload">
          <Icon name="fa-rotate-right" />
        </Button>
        <Button size="sm">Small</Button>
        <Button disabled>Disabled</Button>
      </div>
      <div style={row}>
        <Button className="button-full">
          <Icon name="fa-spinner fa-spin" />
          Continue
        </Button>
      </div>
      <Separator />
      <Card>
        <CardContent style={{ padding: 16 }}>
          <strong>Card</strong>
          <p style={{ margin: "6px 0 0", color: "var(--on-surface-variant)" }}>Card content on the container colour.</p>
        </CardContent>
      </Card>
      <div style={row}>
        <Switch checked={on} onCheckedChange={setOn} aria-label="On" />
        <Switch checked={off} onCheckedChange={setOff} aria-label="Off" />
        <Switch checked disabled aria-label="Disabled on" />
        <Switch checked={false} disabled aria-label="Disabled off" />
      </div>
      <Label>A label</Label>
    </div>
  );
}

function Form() {
  const [value, setValue] = useState("12h");
  return (
    <div style={box}>
      <Label className="field" htmlFor="key">
        <span className="field-label">Key</span>
        <Input id="key" placeholder="VESK-…" />
      </Label>
      <Label className="field is-error" htmlFor="bad-key">
        <span className="field-label">Key</span>
        <Input id="bad-key" defaultValue="not-a-key" aria-invalid="true" />
      </Label>
      <p className="field-error">The key is not valid.</p>
      <div className="select-field">
        <Label>Auto refresh</Label>
        <Select aria-label="Auto refresh" value={value} options={refreshOptions} onValueChange={setValue} />
      </div>
      <Select aria-label="Disabled select" value="6h" options={refreshOptions} disabled />
    </div>
  );
}

// A select near the bottom edge (opens upward) and one with a long list at
// the top of a scrolling box (its list survives its own scrolling, not the box's).
const manyOptions = Array.from({ length: 24 }, (_, index) => ({ value: `n${index + 1}`, label: `Node ${index + 1}` }));

function SelectScene() {
  const [top, setTop] = useState("n1");
  const [bottom, setBottom] = useState("12h");
  return (
    <div style={{ ...box, height: "100%" }}>
      <div data-testid="scroller" style={{ height: 220, overflowY: "auto", border: "1px dashed var(--outline)" }}>
        <div style={{ height: 600, padding: 12 }}>
          <Select aria-label="Node" value={top} options={manyOptions} onValueChange={setTop} />
        </div>
      </div>
      <div style={{ flex: 1 }} />
      <Select aria-label="Bottom select" value={bottom} options={refreshOptions} onValueChange={setBottom} />
    </div>
  );
}

function DialogScene() {
  const [open, setOpen] = useState(true);
  const [language, setLanguage] = useState("en");
  const [on, setOn] = useState(true);
  return (
    <>
      <div style={box}>
        <Button onClick={() => setOpen(true)}>Open dialog</Button>
      </div>
      <Dialog open={open} onOpenChange={setOpen} title="Settings" className="settings-panel">
        <div className="settings-list">
          <div className="select-field">
            <Label>Language</Label>
            <Select aria-label="Language" value={language} options={languageOptions} onValueChange={setLanguage} />
          </div>
          <div className="settings-row">
            <div className="settings-row-copy">
              <span>Close to tray</span>
              <span>Keep running in the menu bar when the window closes</span>
            </div>
            <Switch checked={on} onCheckedChange={setOn} aria-label="Close to tray" />
          </div>
          <Button className="settings-row" variant="ghost">
            <span className="settings-row-copy">
              <span>Last control</span>
            </span>
          </Button>
        </div>
      </Dialog>
    </>
  );
}

function AlertScene() {
  const [open, setOpen] = useState(true);
  return (
    <Dialog
      open={open}
      onOpenChange={setOpen}
      title="Upgrade to Pro"
      titleIcon="fa-crown pro-dialog-title-icon"
      className="alert-dialog pro-dialog"
    >
      <p>Upgrade to Pro? Includes:</p>
      <ul className="benefit-list">
        <li>
          <Icon name="fa-check" />
          <span>All nodes, including the fastest ones</span>
        </li>
        <li>
          <Icon name="fa-check" />
          <span>No speed limit</span>
        </li>
      </ul>
      <div className="alert-actions">
        <Button variant="link" onClick={() => setOpen(false)}>
          Cancel
        </Button>
        <Button variant="link" className="pro-action">
          Upgrade now
        </Button>
      </div>
    </Dialog>
  );
}

function SheetScene() {
  const [open, setOpen] = useState(true);
  return (
    <Sheet open={open} onOpenChange={setOpen} title="Nodes">
      <div className="node-list">
        {["Frankfurt 1", "Tokyo 2", "A node whose name is much too long to fit on one line"].map((name, index) => (
          <button key={name} type="button" className="summary-card node-row" aria-pressed={index === 0}>
            <span className="summary-leading">
              <span className="smart-avatar">
                <Icon name="fa-globe" />
              </span>
            </span>
            <span className="summary-copy">
              <span className="summary-title">{name}</span>
              <span className="summary-line">Germany · Frankfurt</span>
            </span>
            <span className="summary-trailing">
              <span className="delay-badge" data-tier={["good", "fair", "poor"][index]}>
                {[120, 2400, 3100][index]}ms
              </span>
              <Icon
                name={index === 0 ? "fa-circle-check node-state is-selected" : "fa-circle node-state"}
                regular={index !== 0}
              />
            </span>
          </button>
        ))}
      </div>
    </Sheet>
  );
}

const scenes: Record<string, () => JSX.Element> = {
  controls: Controls,
  form: Form,
  select: SelectScene,
  dialog: DialogScene,
  alert: AlertScene,
  sheet: SheetScene,
};

const Scene = scenes[scene] ?? Controls;

createRoot(document.getElementById("app")!).render(
  <I18nProvider>
    <div className="page" style={{ background: "var(--background)" }}>
      <div
        className="connection-dial-wrap"
        data-testid="fit-probe"
        style={{ position: "absolute", visibility: "hidden" }}
      />
      <Scene />
    </div>
  </I18nProvider>,
);
