/*
 * Checks how calls on a floating panel end up as hints, focus and the resizable flag of a window,
 * using a fake window whose state can be read directly. A panel comes from converting a window
 * through a PanelRegistry, which then finds it by the window's label. Failures are planted in
 * window.failures under the name of the operation that should fail, and come back from the panel
 * as error values.
 */
#include "platform/floating_panel.h"

#include <gtest/gtest.h>

#include "fakes/fake_shell.h"

namespace tovarin::platform {
namespace {

TEST(FloatingPanel, LookupFindsNothingBeforeConversionAndTheHandleAfter) {
  fakes::FakeShell shell;
  auto& window = shell.add_window("main");
  PanelRegistry registry;
  EXPECT_EQ(registry.get("main"), nullptr);

  auto handle = registry.convert(&window, main_panel_config());
  ASSERT_TRUE(handle.has_value());
  // Lookup gives the very handle that convert returned, so code that knows just the label works on
  // the same panel.
  EXPECT_EQ(registry.get("main"), *handle);
  EXPECT_TRUE((*handle)->floating());
  // A converted window floats and is never in the taskbar, but keeps taking
  // the keyboard on map until it is made non-activating.
  EXPECT_TRUE(window.hints.keep_above);
  EXPECT_TRUE(window.hints.skip_taskbar);
  EXPECT_TRUE(window.hints.focus_on_map);

  // A missing window is reported as an error value, so callers have to check the result before
  // using the handle.
  EXPECT_FALSE(registry.convert(nullptr, main_panel_config()).has_value());
}

TEST(FloatingPanel, SetupSequenceMakesANonActivatingPanelOnEveryWorkspace) {
  fakes::FakeShell shell;
  auto& window = shell.add_window("main");
  PanelRegistry registry;
  auto panel = *registry.convert(&window, main_panel_config());

  panel->panel_set_level(kPanelLevel);
  ASSERT_TRUE(panel->panel_add_style_mask(kStyleNonActivating).has_value());
  panel->panel_set_collection_behavior(0x151);
  panel->panel_set_hides_on_deactivate(false);

  EXPECT_EQ(panel->style_mask(), kStyleNonActivating);
  // The hints are compared as a whole, so one that is set without being asked for fails the test
  // as much as one left out.
  const PanelHints want{.keep_above = true,
                        .sticky = true,
                        .skip_taskbar = true,
                        .skip_pager = true,
                        .utility = true,
                        .focus_on_map = false};
  EXPECT_EQ(window.hints, want);

  // The window-level settings keep what the panel set.
  ASSERT_TRUE(apply_floating_window_settings(window, panel->collection_behavior()).has_value());
  // These settings run on a window that is already a panel. They must not turn focus_on_map back
  // on or drop the other hints.
  EXPECT_EQ(window.hints, want);
}

TEST(FloatingPanel, StyleMaskKeepsBitsAndDrivesTheResizableFlag) {
  fakes::FakeShell shell;
  auto& window = shell.add_window("main");
  PanelRegistry registry;
  auto panel = *registry.convert(&window, main_panel_config());
  ASSERT_TRUE(panel->panel_add_style_mask(kStyleNonActivating).has_value());

  // Setting replaces the whole mask, so the bits to keep are read back and combined with the new
  // one.
  ASSERT_TRUE(panel->panel_set_style_mask(panel->style_mask() | kStyleResizable).has_value());
  EXPECT_EQ(panel->style_mask(), kStyleNonActivating | kStyleResizable);
  EXPECT_TRUE(window.resizable);
  // This value masks out the resizable bit and keeps the non-activating one, which is why the flag
  // falls while the panel stays non-activating.
  ASSERT_TRUE(panel->panel_set_style_mask(panel->style_mask() & 0xF1D7).has_value());
  EXPECT_FALSE(window.resizable);
  EXPECT_EQ(panel->style_mask(), kStyleNonActivating);

  // A refused change is an error value and the mask still tells the truth.
  window.failures["set_resizable"] = "window is gone";
  auto refused = panel->panel_set_style_mask(panel->style_mask() | kStyleResizable);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug_text(), "PanelError(\"window is gone\")");
  // The bit is not kept when the window refuses the change, so a later read-modify-write of the
  // mask doesn't carry a state the window never took.
  EXPECT_EQ(panel->style_mask() & kStyleResizable, 0u);

  window.failures.clear();
  window.failures["apply_panel_hints"] = "no \"hints\"\n";
  // The bit was already added above, yet the hints are applied again, so the planted failure still
  // surfaces.
  auto hints_refused = panel->panel_add_style_mask(kStyleNonActivating);
  ASSERT_FALSE(hints_refused.has_value());
  // The debug text escapes quotes and line breaks, which keeps it on one line.
  EXPECT_EQ(hints_refused.error().debug_text(), "PanelError(\"no \\\"hints\\\"\\n\")");
}

TEST(FloatingPanel, KeyWindowChangesGoThroughTheWindowFocus) {
  fakes::FakeShell shell;
  auto& window = shell.add_window("main");
  PanelRegistry registry;
  auto panel = *registry.convert(&window, main_panel_config());
  panel->panel_make_key_window();
  EXPECT_TRUE(window.focused);
  panel->panel_resign_key_window();
  EXPECT_FALSE(window.focused);
}

TEST(FloatingPanel, WindowSettingsWithoutAPanelKeepOtherBehaviour) {
  fakes::FakeShell shell;
  auto& window = shell.add_window("main");
  // Set by hand beforehand to show that the settings add to the hints already there and don't
  // start from a fresh set.
  window.hints.skip_taskbar = true;
  ASSERT_TRUE(apply_floating_window_settings(window, 0x2 | 0x80).has_value());
  EXPECT_TRUE(window.hints.keep_above);
  EXPECT_TRUE(window.hints.sticky);
  EXPECT_TRUE(window.hints.skip_pager);
  EXPECT_TRUE(window.hints.skip_taskbar);
}

}  // namespace
}  // namespace tovarin::platform
