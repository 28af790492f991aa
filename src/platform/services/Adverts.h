// The advert network behind an interface, and the local implementation that shows house banners
// from assets/images. Events are queued and delivered on the game thread by ServicesSystem::pump.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ka::services {

enum class BannerSize { Standard };  ///< 320 × 50 points
enum class BannerPosition { Bottom, Top };

struct AdError {
  int code = 0;
  std::string description;
};

/// The six banner events. Handlers run on the game thread, from pump().
struct BannerEvents {
  std::function<void()> loaded;
  std::function<void(const AdError&)> loadFailed;
  std::function<void()> clicked;
  std::function<void()> screenPresented;
  std::function<void()> screenDismissed;
  std::function<void()> leftApplication;
};

/// The operations the game uses, in the order it uses them at start-up.
class AdvertSdk {
public:
  virtual ~AdvertSdk() = default;
  /// Events reach the app only after this is switched on.
  virtual void setClientCallbacks(bool enabled) = 0;
  virtual std::string advertiserId() = 0;
  /// Checks the SDK's own set-up and writes the result to the log.
  virtual void validateIntegration() = 0;
  virtual std::string engineVersion() = 0;
  /// Replaces the banner handlers.
  virtual void subscribeBannerEvents(BannerEvents handlers) = 0;
  virtual void init(std::string_view appKey) = 0;
  /// Requests a banner and shows it once loaded.
  virtual void loadBanner(BannerSize size, BannerPosition position) = 0;
  virtual void hideBanner() = 0;
  /// The app was paused (true) or resumed (false).
  virtual void onApplicationPause(bool paused) = 0;
  /// Delivers queued events; called once per frame on the game thread.
  virtual void pump() = 0;
};

enum class BannerState { None, Requested, Shown, Hidden, Failed };

/// What the renderer draws and tests read.
struct BannerView {
  BannerState state = BannerState::None;
  std::filesystem::path image;  ///< the house banner picture once loaded
  BannerSize size = BannerSize::Standard;
  BannerPosition position = BannerPosition::Bottom;
};

/// House adverts: a banner*.png from the images folder, in name order, the next one on each load.
/// Error codes: 1 not initialised, 2 no banner picture, 3 picture unreadable.
class LocalAdvertSdk final : public AdvertSdk {
public:
  explicit LocalAdvertSdk(std::filesystem::path imagesDir);

  void setClientCallbacks(bool enabled) override;
  std::string advertiserId() override;
  void validateIntegration() override;
  std::string engineVersion() override;
  void subscribeBannerEvents(BannerEvents handlers) override;
  void init(std::string_view appKey) override;
  void loadBanner(BannerSize size, BannerPosition position) override;
  void hideBanner() override;
  void onApplicationPause(bool paused) override;
  void pump() override;

  /// A player's tap on the shown banner: clicked, then left application.
  void click();

  const BannerView& banner() const { return m_banner; }
  /// Every SDK call so far, by name ("init", "loadBanner", "onApplicationPause(true)", ...).
  const std::vector<std::string>& calls() const { return m_calls; }
  bool appPaused() const { return m_appPaused; }

private:
  enum class Kind { Loaded, LoadFailed, Clicked, LeftApplication };
  void post(Kind kind, AdError error = {});
  std::vector<std::filesystem::path> bannerFiles() const;

  std::filesystem::path m_imagesDir;
  BannerEvents m_handlers;
  BannerView m_banner;
  std::vector<std::string> m_calls;
  bool m_callbacks = false;
  bool m_initialised = false;
  bool m_appPaused = false;
  std::size_t m_loads = 0;

  struct Pending {
    Kind kind;
    AdError error;
    std::filesystem::path image;
  };
  std::mutex m_mutex;  ///< guards m_pending: a real network SDK posts from its own threads
  std::vector<Pending> m_pending;
};

}  // namespace ka::services
