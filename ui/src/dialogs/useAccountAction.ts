// The one action of an account dialog: ask for the page's address, open it,
// close the dialog. A second press while it runs does nothing; a failure is
// only logged and the dialog stays open for another try.

import { useRef, useState } from "react";
import type { UrlResponse } from "../bridge/types";
import { openAccountPage } from "./accountPage";

export function useAccountAction(open: boolean, onOpenChange: (open: boolean) => void, failureText: string) {
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  // A request that ends after the user closed the dialog must not close
  // whichever panel is open by then.
  const openRef = useRef(open);
  openRef.current = open;

  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };

  const run = async (request: () => Promise<UrlResponse>) => {
    if (busyRef.current) return;
    setBusy(true);
    try {
      await openAccountPage(request);
      if (openRef.current) onOpenChange(false);
    } catch (error) {
      console.warn(failureText, error);
    } finally {
      setBusy(false);
    }
  };

  return { busy, run };
}
