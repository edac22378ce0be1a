import type { ComponentPropsWithoutRef } from "react";
import { joinClassNames } from "../../lib/classNames";

export function Separator({ className, ...props }: ComponentPropsWithoutRef<"div">) {
  return <div role="separator" {...props} className={joinClassNames("ui-separator", className)} />;
}
