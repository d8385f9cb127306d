// A part of the interface that is a script of its own, as a lazy component that renders at once
// once its script is in. React's own lazy() suspends on its first render whatever the state of
// the script, so its stand-in is shown, and React then holds the content back until 300 ms after
// a stand-in was last shown: on a start, each such step added its 300 ms to the first screen.
// `preload` fetches the script ahead; a render after it has arrived never shows the stand-in.
import { type ComponentType, lazy, type LazyExoticComponent } from "react";

// Any props, as lazy() itself takes.
type Screen = ComponentType<any>;

export interface LazyScreen<T extends Screen> {
  readonly Component: LazyExoticComponent<T>;
  // Fetches the script once; a failure is tried again by the next call.
  readonly preload: () => Promise<T>;
}

export function lazy_screen<T extends Screen>(load: () => Promise<T>): LazyScreen<T> {
  let loaded: { default: T } | undefined;
  let loading: Promise<T> | undefined;
  const preload = () =>
    (loading ??= load().then(
      (component) => {
        loaded = { default: component };
        return component;
      },
      (error: unknown) => {
        loading = undefined;
        throw error;
      },
    ));
  // A thenable that answers at once is taken by lazy() as already loaded.
  const Component = lazy(() =>
    loaded !== undefined
      ? ({ then: (resolve: (module: { default: T }) => void) => resolve(loaded!) } as unknown as Promise<{ default: T }>)
      : preload().then((component) => ({ default: component })),
  );
  return { Component, preload };
}
