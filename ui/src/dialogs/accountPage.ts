// Opening one of the account's web pages: the account service names the
// address for the stored key, and the shell hands it to the default browser.

import { openExternalUrl } from "../bridge/ipc";
import type { UrlResponse } from "../bridge/types";

// Only an https address is handed over; anything else the service might
// answer is refused here, before it reaches the shell.
export function httpsAddress(answer: UrlResponse | null | undefined): string {
  const text = answer != null && typeof answer.url === "string" ? answer.url.trim() : "";
  let parsed: URL | null = null;
  try {
    parsed = new URL(text);
  } catch {
    parsed = null;
  }
  if (parsed === null || parsed.protocol !== "https:" || parsed.hostname === "") {
    throw new Error("The account service answered an address that is not https");
  }
  return parsed.href;
}

export async function openAccountPage(request: () => Promise<UrlResponse>): Promise<void> {
  const address = httpsAddress(await request());
  await openExternalUrl(address);
}
