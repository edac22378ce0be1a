import type { ComponentPropsWithRef } from "react";
import { joinClassNames } from "../../lib/classNames";

export function Input({ className, ...props }: ComponentPropsWithRef<"input">) {
  return <input {...props} className={joinClassNames("ui-input", className)} />;
}
