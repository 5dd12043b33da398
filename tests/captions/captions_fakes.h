// Virtual time, a recording event sink and a scripted recogniser for the
// captions tests.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "captions/speech_recognizer.h"
#include "fakes/event_log.h"
#include "fakes/fake_clock.h"
#include "util/events.h"

namespace tovarin::testing {

using fakes::FakeClock;

// A task that records what it was fed; the test delivers its results.
struct ScriptedTask final : speech::Task {
  explicit ScriptedTask(speech::ResultHandler h) : handler(std::move(h)) {}
  void append(std::span<const int16_t> s) override {
    // Each call keeps its own copy, because the span does not own its samples. Tests count the
    // buffers to see how many appends were made.
    buffers.emplace_back(s.begin(), s.end());
    samples += s.size();
  }
  // Just noted: no final result follows unless the test sends one, which lets it play a recogniser
  // that does not answer.
  void end_audio() override { ended = true; }
  // The handler stays in place, so a test can still deliver a late result.
  void cancel() override { cancelled = true; }
  void result(std::string text, bool is_final = false, bool segment_end = false) {
    const speech::Result r{std::move(text), is_final, segment_end};
    // The handler runs before this returns, and r lives no longer than the call. One of the two
    // pointers is null: the error here, the result in error().
    handler(&r, nullptr);
  }
  void error(speech::Error e) {
    handler(nullptr, &e);
  }
  speech::ResultHandler handler;
  std::vector<std::vector<int16_t>> buffers;
  size_t samples = 0;
  bool ended = false, cancelled = false;
};

struct ScriptedRecognizer final : speech::Recognizer {
  explicit ScriptedRecognizer(std::vector<std::shared_ptr<ScriptedTask>>* tasks) : tasks(tasks) {}
  bool is_available() override { return available; }
  std::shared_ptr<speech::Task> start_task(speech::ResultHandler handler) override {
    // Shared with the host's list, so tests can inspect a task after the engine has let go of it.
    tasks->push_back(std::make_shared<ScriptedTask>(std::move(handler)));
    return tasks->back();
  }
  std::vector<std::shared_ptr<ScriptedTask>>* tasks;
  bool available = true;
};

struct ScriptedHost final : speech::Host {
  std::unique_ptr<speech::Recognizer> create_recognizer(const std::optional<std::string>& locale) override {
    // Recorded before any refusal, so failed attempts show up too.
    locales.push_back(locale.value_or("(user)"));
    // make_recognizer refuses every request, while user_language_supported refuses just the one
    // without a locale, leaving a named fallback to succeed.
    if (!make_recognizer || (locale == std::nullopt && !user_language_supported)) return nullptr;
    return std::make_unique<ScriptedRecognizer>(&tasks);
  }
  bool make_recognizer = true;
  bool user_language_supported = true;
  std::vector<std::string> locales;
  std::vector<std::shared_ptr<ScriptedTask>> tasks;
};

}  // namespace tovarin::testing
