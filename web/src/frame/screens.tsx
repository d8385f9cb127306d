// What the frame shows inside itself without knowing it: the sign-in screen, the page of each
// sidebar entry, and what stands over every page of a signed-in session. The route table at the
// root of the interface (routes.tsx) names them and hands them in at the top (main_frame.tsx);
// the frame only decides when each one shows. So the frame, like everything below the pages,
// can change without a page and be tested with stand-ins.
import { type ComponentType, createContext, useContext } from "react";

import type { NavEntry } from "./nav";

// A page's script, fetched the first time its route is visited; `loaded`, where given, is the page
// once its script has arrived (fetched ahead by a start), so that a router made then shows it in
// its first render instead of loading it again.
export type PageLoader = (() => Promise<ComponentType>) & { readonly loaded?: () => ComponentType | undefined };

export interface Screens {
  // Shown while nobody is signed in; usually a lazy component, so a start that is signed in
  // never fetches it.
  readonly SignIn: ComponentType;
  // Mounted beside the router for the whole signed-in session, over whichever page shows.
  readonly OverPages: ComponentType;
  // The page behind a sidebar entry.
  readonly page: (entry: NavEntry) => PageLoader;
}

const ScreensContext = createContext<Screens | null>(null);

export const ScreensProvider = ScreensContext.Provider;

export function use_screens(): Screens {
  const screens = useContext(ScreensContext);
  if (screens === null) throw new Error("the frame was mounted without its screens (ScreensProvider)");
  return screens;
}
