// The hidden server form (Ctrl+Shift+S): which service this copy talks to. Changing it is rare
// and only for people who run their own server, so it stays out of sight until asked for.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";

import { commands } from "../commands";
import { error_text } from "../ui/base/error_text";
import { keys } from "../frame/query_keys";
import { use_settings } from "../frame/settings";
import { Button } from "../ui/button";
import { TextField } from "../ui/fields";

export function is_server_form_shortcut(event: {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat: boolean;
}): boolean {
  return (
    event.key.toLowerCase() === "s" &&
    event.ctrlKey &&
    event.shiftKey &&
    !event.altKey &&
    !event.metaKey &&
    !event.repeat
  );
}

function host_of(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export function ServerForm() {
  const client = useQueryClient();
  const settings = use_settings().data;
  const [visible, setVisible] = useState(false);
  const [editing, setEditing] = useState(false);
  const [address, setAddress] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!is_server_form_shortcut(event)) return;
      event.preventDefault();
      event.stopPropagation();
      setVisible((v) => !v);
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, []);

  if (!visible || settings === undefined) return null;

  if (!editing) {
    return (
      <p className="lm-server lm-muted">
        Server {host_of(settings.apiBaseUrl)}{" "}
        <button
          type="button"
          className="lm-link-button"
          onClick={() => {
            setAddress(settings.apiBaseUrl);
            setError(null);
            setEditing(true);
          }}
        >
          Change
        </button>
      </p>
    );
  }

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const saved = await commands.settingsUpdate({ ...settings, apiBaseUrl: address });
      client.setQueryData(keys.settings, saved);
      setEditing(false);
    } catch (failure) {
      setError(failure);
    } finally {
      setSaving(false);
    }
  };

  return (
    <form
      className="lm-server lm-stack"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <TextField
        label="Server address"
        type="url"
        value={address}
        onChange={(event) => setAddress(event.target.value)}
        hint="Use https:// for remote servers. http:// is only allowed for this PC."
        {...(error !== null ? { error: error_text(error) } : {})}
        autoComplete="off"
        spellCheck={false}
      />
      <div className="lm-row">
        <Button type="submit" size="small" loading={saving}>
          Save
        </Button>
        <Button size="small" variant="ghost" onClick={() => setEditing(false)}>
          Cancel
        </Button>
      </div>
    </form>
  );
}
