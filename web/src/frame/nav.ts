// Where every page lives and how the sidebar names it. The router and the sidebar both read this
// table, so a page cannot be reachable without a link or linked without a route.
import {
  AtSign,
  BadgeCheck,
  BookText,
  CalendarRange,
  Eye,
  FileText,
  Image,
  Inbox,
  LayoutDashboard,
  Link,
  ListTree,
  Lock,
  Network,
  Plug,
  Radar,
  RotateCcw,
  Route,
  ScanFace,
  Settings,
  Split,
  Waypoints,
  Wrench,
  type LucideIcon,
} from "lucide-react";

export interface NavEntry {
  // Path below the root, "" for the overview.
  readonly path: string;
  readonly label: string;
  readonly icon: LucideIcon;
}

export interface NavGroup {
  readonly title: string;
  readonly entries: readonly NavEntry[];
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    title: "Your map",
    entries: [
      { path: "", label: "Overview", icon: LayoutDashboard },
      { path: "graph", label: "Identity graph", icon: Network },
      { path: "paths", label: "Exposure paths", icon: Route },
      { path: "fixes", label: "Fixes and simulator", icon: Wrench },
    ],
  },
  {
    title: "Connect and act",
    entries: [
      { path: "connect", label: "Connect", icon: Link },
      { path: "accounts", label: "Verified accounts", icon: BadgeCheck },
      { path: "connections", label: "Connections", icon: Plug },
      { path: "split", label: "Split", icon: Split },
      { path: "post", label: "Post", icon: Image },
      { path: "canary", label: "Zedove", icon: AtSign },
      { path: "inbox", label: "Inbox", icon: Inbox },
    ],
  },
  {
    title: "Protect and watch",
    entries: [
      { path: "watch", label: "Watch", icon: Eye },
      { path: "radar", label: "Vori Vuruv", icon: Radar },
      { path: "data-tree", label: "Data tree", icon: ListTree },
      { path: "letters", label: "Dadu Ruvezu", icon: FileText },
      { path: "reports", label: "Monthly report", icon: CalendarRange },
      { path: "reborn", label: "Zidade", icon: RotateCcw },
      { path: "mirror", label: "Mirror", icon: ScanFace },
      { path: "lock", label: "Lock", icon: Lock },
      { path: "relay", label: "Relay and routes", icon: Waypoints },
    ],
  },
];

export const NAV_BOTTOM: readonly NavEntry[] = [
  { path: "ledger", label: "Ledger", icon: BookText },
  { path: "settings", label: "Settings", icon: Settings },
];

export const ALL_NAV: readonly NavEntry[] = [...NAV_GROUPS.flatMap((g) => g.entries), ...NAV_BOTTOM];

// The simulator with one fix selected, as the overview and the exposure paths page open it.
export function simulate_link(fixId: string): string {
  return `/fixes?select=${encodeURIComponent(fixId)}`;
}
