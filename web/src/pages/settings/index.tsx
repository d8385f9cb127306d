// The settings page.
import "./settings.css";

export { SettingsPage } from "./settings_page";
