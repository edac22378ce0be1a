import type { ComponentPropsWithRef } from "react";
import { joinClassNames } from "../../lib/classNames";

export function Label({ className, ...props }: ComponentPropsWithRef<"label">) {
  return <label {...props} className={joinClassNames("ui-label", className)} />;
}
