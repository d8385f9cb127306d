// The program's settings as the interface uses them: cached for the whole run, replaced by every
// reply of settings_update, and applied to the document (motion and interface size).
import { type QueryClient, useQuery } from "@tanstack/react-query";
import { useEffect } from "react";

import { commands, type Settings } from "../commands";
import { read_settings } from "./first_reads";
import { keys } from "./query_keys";
import { apply_ui_scale } from "./ui_scale";

export function use_settings() {
  return useQuery({
    queryKey: keys.settings,
    queryFn: read_settings,
    staleTime: Infinity,
    gcTime: Infinity,
  });
}

export async function update_setting(
  client: QueryClient,
  changes: Partial<Settings>,
): Promise<Settings> {
  const current = await client.ensureQueryData({
    queryKey: keys.settings,
    queryFn: read_settings,
  });
  const saved = await commands.settingsUpdate({ ...current, ...changes });
  client.setQueryData(keys.settings, saved);
  return saved;
}

export function MotionApplier() {
  const { data } = use_settings();
  const motion = data?.motion;
  useEffect(() => {
    if (motion !== undefined) document.documentElement.setAttribute("data-motion", motion);
  }, [motion]);
  return null;
}

export function InterfaceSizeApplier() {
  const { data } = use_settings();
  const size = data?.interfaceSize ?? "100";
  useEffect(() => apply_ui_scale(size), [size]);
  return null;
}

export function prefers_reduced_motion(): boolean {
  if (document.documentElement.getAttribute("data-motion") === "reduced") return true;
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}
