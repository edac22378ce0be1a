// Reads chosen fields of the page state and renders again only when one of them
// changes, so that the traffic figures arriving every second re-render the
// stats alone and not the whole screen.

import { useRef, useSyncExternalStore } from "react";
import { appStore, type AppState } from "../store/appStore";

const subscribe = (onChange: () => void): (() => void) => appStore.subscribe(() => onChange());

// `keys` should be a constant: the slice is compared field by field.
export function useAppSlice<K extends keyof AppState>(keys: readonly K[]): Pick<AppState, K> {
  const cached = useRef<Pick<AppState, K> | null>(null);
  const getSnapshot = (): Pick<AppState, K> => {
    const state = appStore.get();
    const previous = cached.current;
    if (previous !== null && keys.every((key) => Object.is(previous[key], state[key]))) {
      return previous;
    }
    const next = {} as Pick<AppState, K>;
    for (const key of keys) next[key] = state[key];
    cached.current = next;
    return next;
  };
  return useSyncExternalStore(subscribe, getSnapshot, getSnapshot);
}
