import { useState } from "react";

import { shell } from "../commands";
import { error_text } from "./base/error_text";
import { Button } from "./button";
import { InlineError } from "./feedback";
import { texts } from "./texts";

// A button that copies a text and says so: for good, or for `resetAfterMs` where it is given.
// A copy the system refused says why beside the button.
export function CopyButton({ text, label, resetAfterMs }: { text: string; label: string; resetAfterMs?: number }) {
  const [copied, setCopied] = useState(false);
  const [failed, setFailed] = useState<unknown>(null);
  return (
    <>
      <Button
        size="small"
        variant="ghost"
        onClick={() => {
          shell.copyText(text).then(
            () => {
              setFailed(null);
              setCopied(true);
              if (resetAfterMs !== undefined) window.setTimeout(() => setCopied(false), resetAfterMs);
            },
            setFailed,
          );
        }}
      >
        {copied ? texts.copied : label}
      </Button>
      {failed !== null && <InlineError>{error_text(failed)}</InlineError>}
    </>
  );
}
