// The round country flags, taken from the circle-flags package at build
// time: every two-letter flag image becomes an asset of its own, behind a
// tiny module whose default export is the image's address, so a flag is
// fetched only when a loader first asks for it. The United Nations flag is
// the fallback and comes with the page's first load.
import fallbackFlagUrl from "circle-flags/flags/un.svg?url";
import flagModules from "virtual:flag-modules";

export type FlagLoader = () => Promise<string>;

const flagPrefix = "../assets/flags/";

// Keyed "../assets/flags/<code>.svg"; every code but the fallback's "un".
export const flagLoaders: Readonly<Record<string, FlagLoader>> = Object.freeze(
  Object.fromEntries(
    Object.entries(flagModules).map(([code, load]) => [
      `${flagPrefix}${code}.svg`,
      () => load().then((module) => module.default),
    ]),
  ),
);

export const fallbackFlag: string = fallbackFlagUrl;

// The loader key of a node's country code: trimmed and lower case.
export function flagKey(countryCode: string): string {
  return `${flagPrefix}${countryCode.trim().toLowerCase()}.svg`;
}

export function flagLoaderFor(countryCode: string): FlagLoader | undefined {
  const key = flagKey(countryCode);
  return Object.hasOwn(flagLoaders, key) ? flagLoaders[key] : undefined;
}
