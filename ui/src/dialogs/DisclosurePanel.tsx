// What the service is, which permissions it needs and how it treats
// advertising. It has no action of its own.

import { Dialog } from "../components/ui";
import type { MessageKey, Translate } from "../i18n";

export interface DisclosurePanelProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  t: Translate;
}

const sections: ReadonlyArray<readonly [MessageKey, MessageKey]> = [
  ["disclosure_service_title", "disclosure_service_body"],
  ["disclosure_permissions_title", "disclosure_permissions_body"],
  ["disclosure_ads_title", "disclosure_ads_body"],
];

function DisclosureSection({ heading, body }: { heading: string; body: string }) {
  return (
    <section>
      <h3>{heading}</h3>
      <p>{body}</p>
    </section>
  );
}

export function DisclosurePanel({ open, onOpenChange, t }: DisclosurePanelProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={t("disclosure_title")} className="disclosure-panel">
      <div className="disclosure-content">
        {sections.map(([heading, body]) => (
          <DisclosureSection key={heading} heading={t(heading)} body={t(body)} />
        ))}
      </div>
    </Dialog>
  );
}
