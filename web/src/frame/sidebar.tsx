// The navigation rail. In a wide window it follows the choice stored on this computer; in a
// narrow one it stays folded unless the user peeks, and a peek is never stored, so making the
// window wide again restores what the user chose for wide windows.
import { PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { type RefObject, useCallback, useEffect, useState } from "react";
import { NavLink } from "react-router";

import { NAV_BOTTOM, NAV_GROUPS, type NavEntry } from "./nav";
import { STORAGE_KEYS, storage_get, storage_set } from "./storage";

export const NARROW_BELOW = 1200;

export interface RailState {
  wide: boolean;
  collapsed: boolean; // the stored choice for wide windows
  peek: boolean; // opened by the user in a narrow window
}

export function rail_expanded(state: RailState): boolean {
  return state.wide ? !state.collapsed : state.peek;
}

export function rail_toggled(state: RailState): RailState {
  return state.wide ? { ...state, collapsed: !state.collapsed } : { ...state, peek: !state.peek };
}

export function rail_resized(state: RailState, wide: boolean): RailState {
  return { ...state, wide, peek: wide ? false : state.peek };
}

// Control (or Command) with B, nothing else held, and not the auto-repeat of a held key.
export function is_sidebar_shortcut(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}): boolean {
  return (
    (event.key === "b" || event.key === "B") &&
    (event.ctrlKey || event.metaKey) &&
    !event.altKey &&
    !event.shiftKey &&
    !event.repeat
  );
}

function use_shell_width(shell: RefObject<HTMLElement | null>): boolean {
  const [wide, setWide] = useState(true);
  useEffect(() => {
    const element = shell.current;
    if (element === null) return;
    const measure = () => setWide(element.getBoundingClientRect().width >= NARROW_BELOW);
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [shell]);
  return wide;
}

function NavItem({ entry, expanded }: { entry: NavEntry; expanded: boolean }) {
  const Icon = entry.icon;
  return (
    <li>
      <NavLink
        to={`/${entry.path}`}
        end={entry.path === ""}
        className="lm-rail__link"
        aria-label={expanded ? undefined : entry.label}
        title={expanded ? undefined : entry.label}
      >
        <Icon size={19} strokeWidth={1.5} aria-hidden="true" />
        <span className="lm-rail__label">{entry.label}</span>
      </NavLink>
    </li>
  );
}

export function Sidebar({ shell }: { shell: RefObject<HTMLElement | null> }) {
  const wide = use_shell_width(shell);
  const [state, setState] = useState<RailState>(() => ({
    wide: true,
    collapsed: storage_get(STORAGE_KEYS.sidebar) === "collapsed",
    peek: false,
  }));

  useEffect(() => setState((s) => (s.wide === wide ? s : rail_resized(s, wide))), [wide]);

  const toggle = useCallback(() => {
    setState((s) => {
      const next = rail_toggled(s);
      if (s.wide) storage_set(STORAGE_KEYS.sidebar, next.collapsed ? "collapsed" : "expanded");
      return next;
    });
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!is_sidebar_shortcut(event)) return;
      event.preventDefault();
      event.stopPropagation();
      toggle();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [toggle]);

  const expanded = rail_expanded(state);
  const ToggleIcon = expanded ? PanelLeftClose : PanelLeftOpen;
  return (
    <nav
      aria-label="Main"
      className={`lm-rail ${expanded ? "lm-rail--expanded" : "lm-rail--folded"}`}
      data-print-hide=""
    >
      <div className="lm-rail__groups">
        {NAV_GROUPS.map((group) => (
          <section
            key={group.title}
            className="lm-rail__group"
            aria-labelledby={`lm-rail-${group.title.replace(/\W+/g, "-")}`}
          >
            <div className="lm-rail__title" id={`lm-rail-${group.title.replace(/\W+/g, "-")}`}>
              {group.title}
            </div>
            <ul className="lm-rail__list">
              {group.entries.map((entry) => (
                <NavItem key={entry.path} entry={entry} expanded={expanded} />
              ))}
            </ul>
          </section>
        ))}
      </div>
      <div className="lm-rail__bottom">
        <ul className="lm-rail__list">
          {NAV_BOTTOM.map((entry) => (
            <NavItem key={entry.path} entry={entry} expanded={expanded} />
          ))}
        </ul>
        <button
          type="button"
          className="lm-rail__toggle"
          onClick={toggle}
          aria-keyshortcuts="Control+B"
          aria-label={expanded ? undefined : "Expand sidebar"}
          title={expanded ? "Collapse sidebar (Ctrl+B)" : "Expand sidebar (Ctrl+B)"}
        >
          <ToggleIcon size={19} strokeWidth={1.5} aria-hidden="true" />
          {expanded && (
            <>
              <span className="lm-rail__label">Collapse sidebar</span>
              <kbd className="lm-rail__kbd" aria-hidden="true">
                Ctrl B
              </kbd>
            </>
          )}
        </button>
      </div>
    </nav>
  );
}
