export { Badge, EmptyState, InlineError, Skeleton, type BadgeTone } from "./feedback";
export { BrandMark } from "./brand_mark";
export { Button } from "./button";
export { PasswordField, TextField } from "./fields";
export { SegmentedControl, Switch } from "./choices";
export { ExternalLink } from "./external_link";
