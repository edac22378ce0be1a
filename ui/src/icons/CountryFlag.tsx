// A node's round country flag: the fallback flag at first, then the
// country's image once its module has answered. An answer for a code that
// has changed meanwhile, or after the flag has gone, is dropped.
import { useEffect, useState } from "react";
import { fallbackFlag, flagLoaderFor } from "./flags";

export interface CountryFlagProps {
  countryCode: string;
  alt: string;
  className?: string;
}

export function CountryFlag({ countryCode, alt, className }: CountryFlagProps) {
  const [src, setSrc] = useState(fallbackFlag);
  const code = countryCode.trim().toLowerCase();

  useEffect(() => {
    const load = flagLoaderFor(code);
    if (load === undefined) {
      setSrc(fallbackFlag);
      return;
    }
    let current = true;
    // While the loader runs, the image shown so far stays.
    load().then(
      (address) => {
        if (current) setSrc(address);
      },
      () => {
        if (current) setSrc(fallbackFlag);
      },
    );
    return () => {
      current = false;
    };
  }, [code]);

  return <img className={className} src={src} alt={alt} />;
}
