/*
 * Keeps achievement progress in memory and mirrors it to a JSON store. activate() loads the store,
 * so it comes before sign-in and the first report; after that, an accepted report that raises a
 * value rewrites the whole file. Sign-in outcomes are decided at once but queued under m_mutex
 * until pump() delivers them. A store that cannot be read turns saving off for the run.
 */
#include "platform/services/Achievements.h"

#include <cstdio>

#include "platform/core/Log.h"
#include "platform/storage/Files.h"

namespace ka::services {

LocalAchievements::LocalAchievements(std::filesystem::path storeFile, ServicesConfig config)
    : m_file(std::move(storeFile)), m_config(std::move(config)) {}

void LocalAchievements::activate() {
  m_calls.push_back("activate");
  if (m_activated) return;
  m_activated = true;
  load();
}

void LocalAchievements::load() {
  // No file yet means a first run: progress starts empty and the store stays writable, so the
  // first save creates it.
  if (!storage::pathExists(m_file)) return;
  auto json = storage::readJsonFile(m_file);
  const char* problem = nullptr;
  if (!json) {
    log::error("achievements: " + json.error() + "; progress is kept for this run only");
    m_storeWritable = false;
    return;
  }
  const auto& j = json.value();
  if (!j.is_object() || !j.contains("progress") || !j["progress"].is_object())
    problem = "expected {\"progress\": {...}}";
  if (!problem) {
    for (const auto& [id, pct] : j["progress"].items()) {
      if (!pct.is_number()) {
        problem = "progress values must be numbers";
        break;
      }
      m_progress[id] = pct.get<double>();
    }
  }
  if (problem) {
    log::error("achievements: " + m_file.string() + ": " + problem + "; progress is kept for this run only");
    // The loop may have copied entries before it met the bad one: {"a": 50, "b": "x"} leaves a at
    // 50, so all are dropped.
    m_progress.clear();
    m_storeWritable = false;
  }
}

void LocalAchievements::save() {
  if (!m_storeWritable) return;
  nlohmann::json progress = nlohmann::json::object();
  for (const auto& [id, pct] : m_progress) progress[id] = pct;
  auto dir = storage::createDirectories(m_file.parent_path());
  // A failed directory result is passed on as the write result, so one check logs either failure;
  // the next save tries again.
  auto written = dir ? storage::writeJsonFile(m_file, nlohmann::json{{"progress", progress}}) : dir;
  if (!written) log::error("achievements: " + written.error());
}

void LocalAchievements::signIn(SignInMode mode, std::function<void(SignInStatus)> done) {
  m_calls.push_back(mode == SignInMode::CanPromptOnce ? "signIn(CanPromptOnce)"
                    : mode == SignInMode::NoPrompt    ? "signIn(NoPrompt)"
                                                      : "signIn(CanPromptAlways)");
  SignInStatus status = SignInStatus::Success;
  if (!m_activated) {
    status = SignInStatus::NotActivated;
  } else if (m_config.achievementsSignInFails) {
    status = SignInStatus::Failed;
  }
  m_signedIn = status == SignInStatus::Success;
  std::lock_guard lock(m_mutex);
  m_pending.push_back([done = std::move(done), status] {
    if (done) done(status);
  });
}

void LocalAchievements::reportProgress(std::string_view id, double percent) {
  char pct[32];
  std::snprintf(pct, sizeof pct, "%g", percent);
  m_calls.push_back("reportProgress " + std::string(id) + " " + pct);
  bool known = false;
  for (const auto& [name, configured] : m_config.achievementIds) known = known || configured == id;
  if (!known) {
    log::warning("achievements: report for unknown identifier '" + std::string(id) + "' rejected");
    return;
  }
  // Reports count whether or not the player signed in; progress never goes back.
  auto [it, added] = m_progress.try_emplace(std::string(id), percent);
  // With 60 stored, a report of 60 or 40 ends here without a file write; a first report is kept
  // whatever its value.
  if (!added && percent <= it->second) return;
  it->second = percent;
  save();
}

void LocalAchievements::showAchievementsList() {
  m_calls.push_back("showAchievementsList");
  m_listOpen = true;
}

void LocalAchievements::pump() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(m_mutex);
    // Swapping under the lock lets handlers run unlocked: one that calls signIn() again queues for
    // the next pump instead of deadlocking.
    due.swap(m_pending);
  }
  for (auto& fn : due) fn();
}

bool LocalAchievements::unlocked(std::string_view id) const {
  auto it = m_progress.find(id);
  return it != m_progress.end() && it->second >= 100.0;
}

std::vector<AchievementRow> LocalAchievements::rows() const {
  std::vector<AchievementRow> out;
  // Walking the name table gives the game's order; m_progress is sorted by identifier instead.
  for (std::string_view name : kAchievementNames) {
    const std::string id = m_config.achievementId(name);
    if (id.empty()) continue;
    auto it = m_progress.find(id);
    const double pct = it == m_progress.end() ? 0.0 : it->second;
    out.push_back({std::string(name), id, pct, pct >= 100.0});
  }
  return out;
}

}  // namespace ka::services
