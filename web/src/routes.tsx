// The route table: which screen the frame shows where. The only module that names the pages, the
// sign-in screen and the pairing prompt, so the frame below them knows none of them and the
// arrows run one way: main → routes → pages → frame → ui → model → contract → ipc.
//
// Everything here is fetched when first shown: the sign-in screen while nobody is signed in, each
// page when its route is first visited, the pairing prompt with the signed-in session. A static
// import would put that screen into the frame's script, which every start loads.
import { lazy } from "react";

import { lazy_screen } from "./frame/lazy_screen";
import type { NavEntry } from "./frame/nav";
import type { PageLoader, Screens } from "./frame/screens";

// The page of each sidebar path ("" is the index route, the Overview).
export const PAGES: Readonly<Record<string, PageLoader>> = {
  "": () => import("./pages/overview").then((m) => m.OverviewPage),
  accounts: () => import("./pages/accounts").then((m) => m.AccountsPage),
  canary: () => import("./pages/canary").then((m) => m.CanaryPage),
  connect: () => import("./pages/connect").then((m) => m.ConnectPage),
  connections: () => import("./pages/connections").then((m) => m.ConnectionsPage),
  "data-tree": () => import("./pages/data_tree").then((m) => m.DataTreePage),
  fixes: () => import("./pages/fixes").then((m) => m.FixesPage),
  graph: () => import("./pages/graph").then((m) => m.GraphPage),
  inbox: () => import("./pages/inbox").then((m) => m.InboxPage),
  ledger: () => import("./pages/ledger").then((m) => m.LedgerPage),
  letters: () => import("./pages/letters").then((m) => m.LettersPage),
  lock: () => import("./pages/lock").then((m) => m.LockPage),
  mirror: () => import("./pages/mirror").then((m) => m.MirrorPage),
  paths: () => import("./pages/paths").then((m) => m.PathsPage),
  post: () => import("./pages/post").then((m) => m.PostPage),
  radar: () => import("./pages/radar").then((m) => m.RadarPage),
  reborn: () => import("./pages/reborn").then((m) => m.RebornPage),
  relay: () => import("./pages/relay").then((m) => m.RelayPage),
  reports: () => import("./pages/reports").then((m) => m.ReportsPage),
  settings: () => import("./pages/settings").then((m) => m.SettingsPage),
  split: () => import("./pages/split").then((m) => m.SplitPage),
  watch: () => import("./pages/watch").then((m) => m.WatchPage),
};

// A start that opens on the overview: the page's script, and beside it the full overview's, which
// the page would otherwise ask for only once its own script had arrived and run, so that the two
// came one after the other (the page shows its figures only with the full overview). Settles
// with the page's script.
export function preload_overview(): Promise<unknown> {
  const page = PAGES[""]!();
  import("./pages/overview/full_overview").catch(() => undefined);
  return page;
}

// A sidebar entry without a page of its own says so plainly under its own name.
function pending(entry: NavEntry): PageLoader {
  return () =>
    import("./pages/pending_page").then(({ PendingPage }) => {
      const Pending = () => <PendingPage title={entry.label} />;
      return Pending;
    });
}

const sign_in = lazy_screen(() => import("./signin/sign_in").then((m) => m.SignIn));
export const preload_sign_in = sign_in.preload;

export const SCREENS: Screens = {
  SignIn: sign_in.Component,
  OverPages: lazy(() => import("./pages/connections/prompt").then((m) => ({ default: m.PairingPrompt }))),
  page: (entry) => PAGES[entry.path] ?? pending(entry),
};
