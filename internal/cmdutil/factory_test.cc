/*
 * Checks how a Factory resolves its configuration, builds its platform client and services once,
 * and what a rebuilt factory shares with its maker. Most tests save profiles or set variables in a
 * Fixture, make a factory with NewDefault over its options, and then compare pointers and the
 * count of clients made. Profiles and variables have to be in place before a factory first
 * resolves its configuration, because that result, even an error, is kept. The later tests cover
 * reuse of the file read, first calls from several threads, and services given up front.
 */
#include "internal/cmdutil/factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/dataset/dataset.h"
#include "internal/service/doctor/metrics/service.h"
#include "internal/service/experience/experience.h"
#include "internal/service/iam/iam.h"
#include "internal/service/mtw/mtw.h"
#include "internal/service/obx/obx.h"
#include "internal/service/train/train.h"
#include "internal/service/usage/usage.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "internal/store/config_file.h"
#include "tests/common/open_counter.h"
#include "tests/common/temp_home.h"

namespace zarn::cmdutil {
namespace {

// A fresh home without ZARN_ variables, and a maker that counts its calls
// and remembers the profile each client was made for.
struct Fixture {
  // Every factory made from this fixture's options reads and writes under this folder, since the
  // constructor points the environment's home at it.
  store::files::TempHome home;
  // The factories' environment; a test changes it in place.
  std::shared_ptr<Env> env = std::make_shared<Env>();
  // The counter, the map and its mutex are held by shared pointers because the maker copies them
  // into its closure, which factories and their rebuilds keep in their options.
  std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
  using Profiles = std::map<const apis::RawInvoker*, std::string>;
  // Keyed by the client's address, which identifies it only while that client is alive.
  std::shared_ptr<Profiles> profiles = std::make_shared<Profiles>();
  std::shared_ptr<std::mutex> profiles_mu = std::make_shared<std::mutex>();
  Fixture() { env->home = home.path(); }
  // Options with only the environment set.
  FactoryOptions Plain() const {
    FactoryOptions opts;
    // The pointer is shared, not the values copied, so a variable set later is seen by a factory
    // that has not resolved its configuration yet.
    opts.env = env;
    return opts;
  }
  // Options with the environment and a maker of the given outcome.
  FactoryOptions Making(PlatformClientMaker maker) const {
    FactoryOptions opts = Plain();
    opts.make_platform_client = std::move(maker);
    return opts;
  }
  FactoryOptions Counting() {
    return Making([made = made, profiles = profiles, mu = profiles_mu](const core::CliConfig& cfg) -> Result<PlatformClient> {
      // The counter is atomic and needs no lock; the map written below does, as tests may call
      // makers and look up profiles from several threads.
      ++*made;
      auto inv = std::make_shared<apis::ScriptedInvoker>();
      std::lock_guard<std::mutex> lock(*mu);
      (*profiles)[inv.get()] = cfg.ProfileName;
      return PlatformClient(inv);
    });
  }
  // The profile the client was made for.
  std::string ProfileOf(const std::shared_ptr<apis::RawInvoker>& client) {
    std::lock_guard<std::mutex> lock(*profiles_mu);
    // Throws for a client that the counting maker did not make, so it serves only factories built
    // with Counting().
    return profiles->at(client.get());
  }
  void Profile(const std::string& name, const std::string& api_key) {
    core::ProfileConfig p;
    p.Type = "platform";
    p.APIKey = api_key;
    // ASSERT_FALSE returns from the enclosing function, which is why this helper returns void. It
    // ends the helper, not the test that called it.
    ASSERT_FALSE(store::SaveProfile(name, p, false, *env));
  }
};

TEST(Factory, StreamsAndPrompterAreTheRunsAndSharedByRebuilds) {
  Fixture fx;
  auto io = tui::IOStreams::FromStrings("typed\n");
  FactoryOptions opts = fx.Counting();
  opts.io = io;
  auto f = NewDefault(nullptr, opts);
  EXPECT_EQ(f->IO(), io);
  ASSERT_NE(f->Prompter(), nullptr);
  // Streams made from strings are no terminal, so a question fails with ErrNotInteractive instead
  // of waiting for an answer.
  EXPECT_TRUE(IsError(f->Prompter()->Select("t", "", {"a"}, 0, 0).error(), tui::ErrNotInteractive()));
  for (const auto& rebuilt : {f->RebuildForProfile("p"), f->RebuildForLogin()}) {
    // Rebuilds pass on the options as NewDefault completed them, so the prompter it made for the
    // first factory is handed on and not made anew.
    EXPECT_EQ(rebuilt->IO(), io);
    EXPECT_EQ(rebuilt->Prompter(), f->Prompter());
  }
  // Without streams given, the process's own.
  auto plain = NewDefault(nullptr);
  ASSERT_NE(plain->IO(), nullptr);
  EXPECT_EQ(plain->IO()->InFd(), 0);
  EXPECT_EQ(plain->IO()->OutFd(), 1);
}

TEST(GlobalFlags, RegistrationDefinesEveryGlobalFlagWithItsDefault) {
  GlobalOptions g;
  cmdtree::FlagSet flags;
  RegisterGlobalFlags(flags, g);
  // NewDefault sets the same three values by itself when it gets no record. A default changed in
  // one place has to be changed in the other.
  EXPECT_EQ(g.Format, "json");
  EXPECT_EQ(g.PageLimit, 10);
  EXPECT_EQ(g.PageDelay, 200);
  for (const char* name : {"profile", "api-key", "project-name", "base-url", "region", "env", "format", "transform",
                           "page-all", "page-limit", "page-delay", "dry-run", "debug"}) {
    EXPECT_NE(flags.Lookup(name), nullptr) << name;
  }
}

TEST(Factory, WithoutARecordItMakesOneWithTheDefaults) {
  auto f = NewDefault(nullptr);
  ASSERT_NE(f->Globals(), nullptr);
  EXPECT_EQ(f->Globals()->Format, "json");
  EXPECT_EQ(f->Globals()->PageLimit, 10);
  EXPECT_EQ(f->Globals()->PageDelay, 200);
  EXPECT_EQ(f->Globals()->Profile, "");

  // Only a missing record gets the defaults; a given one is used as it stands, whatever its fields
  // hold.
  auto g = std::make_shared<GlobalOptions>();
  EXPECT_EQ(NewDefault(g)->Globals(), g);  // the same record
}

TEST(Factory, BuildsThePlatformClientOnceFromTheConfiguration) {
  Fixture fx;
  fx.Profile("main", "k-main");
  auto g = std::make_shared<GlobalOptions>();
  g->Profile = "main";
  g->DryRun = true;
  auto f = NewDefault(g, fx.Counting());
  const auto& cfg = f->Config();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->APIKey, "k-main");
  // The flag travels from the record through LoadOptionsFrom into the resolved configuration.
  EXPECT_TRUE(cfg->DryRun);
  // Config() returns a reference into the factory's own cache, so equal addresses prove that the
  // second call resolved nothing. The reference is good only while the factory lives.
  EXPECT_EQ(&f->Config(), &cfg);

  auto a = f->ZarnInvoker();
  auto b = f->ZarnInvoker();
  ASSERT_TRUE(a && b);
  // ZarnInvoker() returns a copy of the kept result, so the test compares the shared pointers
  // inside, not the results' addresses.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*fx.made, 1);
  EXPECT_EQ(fx.ProfileOf(*a), "main");

  // The services are built once, over that same client.
  auto k1 = f->Service<apikey::Service>();
  auto k2 = f->Service<apikey::Service>();
  auto i1 = f->Service<iam::Service>();
  ASSERT_TRUE(k1 && k2 && i1);
  EXPECT_EQ(*k1, *k2);
  EXPECT_EQ(*i1, *f->Service<iam::Service>());
  auto p1 = f->Service<vevudiviv::Service>();
  ASSERT_TRUE(p1);
  EXPECT_EQ(*p1, *f->Service<vevudiviv::Service>());
  auto t1 = f->Service<train::Service>();
  ASSERT_TRUE(t1);
  EXPECT_EQ(*t1, *f->Service<train::Service>());
  auto o1 = f->Service<obxupload::Service>();
  ASSERT_TRUE(o1);
  EXPECT_EQ(*o1, *f->Service<obxupload::Service>());
  auto d1 = f->Service<dataset::Service>();
  ASSERT_TRUE(d1);
  EXPECT_EQ(*d1, *f->Service<dataset::Service>());
  auto m1 = f->Service<mtw::Service>();
  ASSERT_TRUE(m1);
  EXPECT_EQ(*m1, *f->Service<mtw::Service>());
  // Seven services later the count is still 1: each maker got the cached client.
  EXPECT_EQ(*fx.made, 1);

  // A fresh factory builds its own.
  auto fresh = f->RebuildForProfile("main");
  auto k3 = fresh->Service<apikey::Service>();
  ASSERT_TRUE(k3);
  // `k1` still holds the first service, so a different address here really means a second object
  // and not reused memory.
  EXPECT_NE(*k3, *k1);
  EXPECT_EQ(*fx.made, 2);
}

TEST(Factory, AFailureIsKeptForTheFactorysLife) {
  Fixture fx;
  // The home is empty and no variable is set, so the configuration cannot resolve and its error
  // passes unchanged through the client to each service below.
  auto f = NewDefault(std::make_shared<GlobalOptions>(), fx.Counting());
  const std::string not_configured =
      "not configured, run `zarncli config init --profile default` or `zarncli auth login`";
  EXPECT_EQ(f->Config().error().Text(), not_configured);
  EXPECT_EQ(f->ZarnInvoker().error().Text(), not_configured);
  EXPECT_EQ(f->Service<apikey::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<iam::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<vevudiviv::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<train::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<obxupload::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<dataset::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<mtw::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<usage::Service>().error().Text(), not_configured);
  EXPECT_EQ(f->Service<doctor::metrics::Service>().error().Text(), not_configured);
  // The client's build stops at the configuration error and never reaches the maker.
  EXPECT_EQ(*fx.made, 0);

  // Credentials that appear later are seen only by a fresh factory.
  fx.Profile("late", "k-late");
  // The old factory keeps its error although the profile now exists. The rebuild below has empty
  // caches and, because the files changed since they were read, reads them again.
  EXPECT_EQ(f->ZarnInvoker().error().Text(), not_configured);
  EXPECT_TRUE(f->RebuildForProfile("late")->ZarnInvoker());
}

TEST(Factory, TheMakersErrorIsTheInvokersError) {
  Fixture fx;
  // A key from the environment is enough to resolve the configuration, so the error checked below
  // can come only from the maker.
  fx.env->vars["ZARN_API_KEY"] = "k";
  auto f = NewDefault(std::make_shared<GlobalOptions>(),
                      fx.Making([](const core::CliConfig&) -> Result<PlatformClient> { return Fail("no client"); }));
  EXPECT_EQ(f->ZarnInvoker().error().Text(), "no client");
}

TEST(Factory, TheExperienceServiceIsBuiltOnceAroundThePlatformClient) {
  Fixture fx;
  fx.Profile("main", "k-main");
  auto g = std::make_shared<GlobalOptions>();
  g->Profile = "main";
  auto f = NewDefault(g, fx.Counting());
  auto a = f->Service<experience::Service>();
  auto b = f->Service<experience::Service>();
  ASSERT_TRUE(a && b) << a.error().Text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*fx.made, 1);

  // Another configuration gets a client of its own, never the cached one.
  core::CliConfig other;
  other.ProfileName = "other";
  // NewPlatformClient calls the maker directly with the configuration it is given and bypasses the
  // cache, which takes the count from 1 to 2.
  auto c = f->NewPlatformClient(other);
  ASSERT_TRUE(c);
  EXPECT_EQ(fx.ProfileOf(*c), "other");
  EXPECT_EQ(*fx.made, 2);

  // The record is the same and still resolves to `main`; only the maker differs, so the service's
  // error is the maker's.
  auto broken =
      NewDefault(g, fx.Making([](const core::CliConfig&) -> Result<PlatformClient> { return Fail("no client"); }));
  auto failed = broken->Service<experience::Service>();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "no client");
}

TEST(Factory, TheDefaultMakerBuildsThePlatformClient) {
  Fixture fx;
  fx.env->vars["ZARN_API_KEY"] = "k";
  // With no maker in the options NewDefault fills in the default one. The factory is a temporary
  // that ends with this statement, and the returned result keeps the client alive.
  auto inv = NewDefault(std::make_shared<GlobalOptions>(), fx.Plain())->ZarnInvoker();
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_TRUE((*inv)->Streams());
}

TEST(Factory, RebuildForProfileResolvesAnotherProfileOverACopy) {
  Fixture fx;
  fx.Profile("first", "k-first");
  fx.Profile("other", "k-other");
  auto g = std::make_shared<GlobalOptions>();
  g->Profile = "first";
  g->Region = "cn-shanghai";
  g->Transform = "items";
  g->PageLimit = 7;
  auto f = NewDefault(g, fx.Counting());
  // Resolving first makes sure the rebuild starts from a factory that has already bound `first`;
  // none of that binding may leak into the copy.
  ASSERT_TRUE(f->Config());

  auto other = f->RebuildForProfile("other");
  ASSERT_NE(other->Globals(), g);
  // Only Profile is replaced in the copied record. Region, Transform and PageLimit come over as
  // they were, and `g` itself is left alone.
  EXPECT_EQ(other->Globals()->Profile, "other");
  EXPECT_EQ(other->Globals()->Region, "cn-shanghai");
  EXPECT_EQ(other->Globals()->Transform, "items");
  EXPECT_EQ(other->Globals()->PageLimit, 7);
  EXPECT_EQ(other->Config()->APIKey, "k-other");
  EXPECT_EQ(other->Config()->Region, "cn-shanghai");
  EXPECT_EQ(f->Config()->APIKey, "k-first");
  EXPECT_EQ(g->Profile, "first");
  ASSERT_TRUE(other->ZarnInvoker());
  EXPECT_EQ(*fx.made, 1);  // its own client; the first factory built none
}

// A run opens config.yaml once: a fresh factory starts from its maker's read
// while the file is as it was, and reads it again once it was written.
TEST(Factory, AFreshFactoryReusesTheReadWhileTheFilesAreUnchanged) {
  Fixture fx;
  fx.Profile("first", "k-first");
  fx.Profile("other", "k-other");
  // A first run leaves what the migrations write, as every later run finds it.
  ASSERT_TRUE(NewDefault(nullptr, fx.Plain())->Config());
  const std::string config = store::ConfigPath(*fx.env);
  auto g = std::make_shared<GlobalOptions>();
  g->Profile = "first";
  auto f = NewDefault(g, fx.Counting());
  {
    // Counting starts only now, so the opens made by saving the profiles and by the first run are
    // left out, and the block ends before the file is written again.
    testutil::OpenCounter opens({config});
    ASSERT_EQ(f->Config()->APIKey, "k-first");
    EXPECT_EQ(f->RebuildForProfile("other")->Config()->APIKey, "k-other");
    EXPECT_EQ(f->RebuildForLogin()->Store().config_text.value(), f->Store().config_text.value());
    // The first factory's read is the single open. Both rebuilds start from its snapshot, and the
    // checks that the files are unchanged must not open config.yaml either.
    EXPECT_EQ(opens.Counts()[config], 1);
  }
  fx.Profile("other", "k-new");  // replaces the file
  testutil::OpenCounter opens({config});
  // The saved stamp no longer matches the replaced file, so the rebuild gets no snapshot and reads
  // for itself, which is the one open counted below.
  EXPECT_EQ(f->RebuildForProfile("other")->Config()->APIKey, "k-new");
  EXPECT_EQ(opens.Counts()[config], 1);
}

TEST(Factory, RebuildForLoginBindsNoProfile) {
  Fixture fx;
  fx.Profile("main", "k-main");
  auto g = std::make_shared<GlobalOptions>();
  g->Profile = "main";
  auto login = NewDefault(g, fx.Plain())->RebuildForLogin();
  // The record still names `main`. It is the factory's own setting, not an emptied Profile, that
  // keeps the stored key from being used.
  EXPECT_EQ(login->Globals()->Profile, "main");
  EXPECT_EQ(login->Config().error().Text(),
            "not configured, run `zarncli config init --profile default` or `zarncli auth login`");
  // And a fresh factory of it binds again.
  EXPECT_EQ(login->RebuildForProfile("main")->Config()->APIKey, "k-main");
}

TEST(Factory, ConcurrentFirstCallsBuildOnce) {
  Fixture fx;
  fx.env->vars["ZARN_API_KEY"] = "k";
  auto f = NewDefault(std::make_shared<GlobalOptions>(), fx.Counting());
  // One slot for each task. A task writes only to its own index, so the vectors need no lock, and
  // they must not be resized while tasks run.
  std::vector<PlatformClient> got(8);
  // Half the tasks ask for a service over another service, half for the one
  // beneath it: each is built once.
  std::vector<std::shared_ptr<doctor::metrics::Service>> metrics(got.size());
  std::vector<std::shared_ptr<mtw::Service>> workspaces(got.size());
  {
    // The threads join when this vector is destroyed at the end of the block, so every slot is
    // written before the checks read it.
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < got.size(); ++i) {
      // `i` is captured by value because the loop changes it while tasks run; the rest is captured
      // by reference and outlives the threads.
      tasks.emplace_back([&, i] {
        if (i % 2 == 0) {
          // The metrics service asks the factory for the mtw service during its own build, so one
          // plain lock held across all builds would block here forever.
          if (auto r = f->Service<doctor::metrics::Service>()) metrics[i] = *r;
        } else {
          if (auto r = f->Service<mtw::Service>()) workspaces[i] = *r;
        }
        auto r = f->ZarnInvoker();
        if (r) got[i] = *r;
      });
    }
  }
  EXPECT_EQ(*fx.made, 1);
  for (const auto& c : got) EXPECT_EQ(c, got[0]);
  // A failed call leaves its slot null, and eight nulls would pass the equality check above, so
  // one slot has to be tested for null.
  EXPECT_NE(got[0], nullptr);
  ASSERT_NE(metrics[0], nullptr);
  ASSERT_NE(workspaces[1], nullptr);
  // Goes through 0, 2, 4 and 6, with i + 1 reaching 7; this relies on an even number of slots.
  for (size_t i = 0; i < got.size(); i += 2) {
    EXPECT_EQ(metrics[i], metrics[0]) << i;
    EXPECT_EQ(workspaces[i + 1], workspaces[1]) << i + 1;
  }
  // The service that the metrics builds used and the one the odd tasks received come from the same
  // cache entry, and a later call still returns it.
  EXPECT_EQ(*f->Service<mtw::Service>(), workspaces[1]);
}

TEST(Factory, GivenServicesAreHandedOutByTypeInsteadOfBuilt) {
  Fixture fx;
  fx.env->vars["ZARN_API_KEY"] = "k";
  // This service has a client of its own that the fixture's maker did not make, so it does not
  // count in `made`.
  auto workspace = mtw::NewService(std::make_shared<apis::ScriptedInvoker>());
  FactoryOptions opts = fx.Counting();
  // An error can be given in place of a service. It counts as given, so it is handed out and no
  // build is tried.
  opts.services.Give<mtw::Service>(workspace).Give<iam::Service>(Fail(std::string("no identity")));
  auto f = NewDefault(std::make_shared<GlobalOptions>(), opts);

  EXPECT_EQ(*f->Service<mtw::Service>(), workspace);
  EXPECT_EQ(f->Service<iam::Service>().error().Text(), "no identity");
  EXPECT_EQ(*fx.made, 0);  // nothing given needs the platform client
  // A service built over a given one uses it: the given error is its error.
  FactoryOptions failing = fx.Counting();
  failing.services.Give<mtw::Service>(Fail(std::string("no metrics")));
  EXPECT_EQ(NewDefault(std::make_shared<GlobalOptions>(), failing)->Service<doctor::metrics::Service>().error().Text(),
            "no metrics");
  // What is not given is built as usual, and fresh factories are given the same.
  ASSERT_TRUE(f->Service<apikey::Service>());
  // The first service that was not given needs the platform client, so the count goes from 0 to 1
  // only here.
  EXPECT_EQ(*fx.made, 1);
  for (const auto& rebuilt : {f->RebuildForProfile("p"), f->RebuildForLogin()}) {
    EXPECT_EQ(*rebuilt->Service<mtw::Service>(), workspace);
  }
}

TEST(FixedFactory, ACopyKeepsTheGivenServicesAndBuildsTheRest) {
  FixedFactory f;
  f.invoker = PlatformClient(std::make_shared<apis::ScriptedInvoker>());
  auto workspace = mtw::NewService(std::make_shared<apis::ScriptedInvoker>());
  f.services.Give<mtw::Service>(workspace);
  auto built = f.Service<apikey::Service>();
  ASSERT_TRUE(built);
  EXPECT_EQ(*f.Service<apikey::Service>(), *built);

  // The copy carries the given services, but the Factory copy constructor leaves the cache of
  // built ones behind.
  auto copy = f.RebuildForProfile("other");
  EXPECT_EQ(*copy->Service<mtw::Service>(), workspace);
  auto own = copy->Service<apikey::Service>();
  ASSERT_TRUE(own);
  // `built` keeps the original's service alive, so the differing address shows that the copy built
  // its own.
  EXPECT_NE(*own, *built);
}

}  // namespace
}  // namespace zarn::cmdutil
