// A screen whose script could not be loaded (a damaged installation) says so instead of leaving
// the window empty; a part that can go without (the title bar's) shows its `fallback` instead.
import { Component, type ReactNode } from "react";

import { Button } from "../ui/button";
import { InlineError } from "../ui/feedback";
import { error_text } from "../ui/base/error_text";

export class ScreenFailed extends Component<{ children: ReactNode; fallback?: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div className="lm-body lm-body--centred">
        <div className="lm-stack">
          <InlineError>{error_text(null)}</InlineError>
          <Button onClick={() => window.location.reload()}>Try again</Button>
        </div>
      </div>
    );
  }
}
