// The model table, the simulation value store and the coercion queue.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/services/CacheEntry.h"
#include "core/services/CoercionQueue.h"
#include "formatted_io/ModelTable.h"

// Checks three independent services. The model table is one shared object built from model and
// family pairs, and answers lookups in both directions. The simulation store hands out typed
// entries by key; an entry has to be stored to, or marked valid, before it yields a value. The
// coercion queue is a bounded first-in, first-out list of texts.
TEST(ModelTable, NineModelsOfOneFamily) {
  const char* models[] = {"TQV-A1", "TQV-A2", "TQV-B1", "TQV-B2", "TQV-C1",
                          "TQV-D1", "TQV-E1", "TQV-F1", "TQV-G1"};
  const CModelTable& table = GetModelTable();
  for (const char* model : models) {
    SCOPED_TRACE(model);
    EXPECT_TRUE(table.IsModelSupported(model));
    EXPECT_TRUE(table.ModelInFamily(model, "DefaultFamily"));
    EXPECT_FALSE(table.ModelInFamily(model, "defaultfamily"));
    EXPECT_FALSE(table.ModelInFamily(model, "OtherFamily"));
    ASSERT_NE(table.FamilyOf(model), nullptr);
    EXPECT_EQ(*table.FamilyOf(model), "DefaultFamily");
  }
  const CModelTable::ModelSet* family = table.ModelsOf("DefaultFamily");
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->size(), 9u);
  // One map is keyed by model and the other by family, hence nine entries against one.
  EXPECT_EQ(table.ModelFamilies().size(), 9u);
  EXPECT_EQ(table.FamilyModels().size(), 1u);

  std::vector<std::string> order;
  for (const ModelFamilyPair& p : DriverModelPairs()) order.emplace_back(p.Model);
  EXPECT_EQ(order, std::vector<std::string>(std::begin(models), std::end(models)));
}

// Case and surrounding blanks count, and a family name is not accepted as a model.
TEST(ModelTable, NamesCompareExactly) {
  const CModelTable& table = GetModelTable();
  for (const char* text : {"tqv-a1", "TQV-A1 ", " TQV-A1", "TQV-H1", "", "DefaultFamily"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(table.IsModelSupported(text));
    EXPECT_EQ(table.FamilyOf(text), nullptr);
  }
  EXPECT_EQ(table.ModelsOf("Other"), nullptr);
}

// M1 is listed twice: the model's own entry takes the later F2, while the sets of F1 and F2 both
// keep it. M2 is supported with an empty family name, but no set is made for that name.
TEST(ModelTable, BuildingKeepsTheLaterFamilyAndSkipsEmptyFamilies) {
  const ModelFamilyPair pairs[] = {{"M1", "F1"}, {"M2", ""}, {"M1", "F2"}};
  const CModelTable table(pairs);
  EXPECT_EQ(*table.FamilyOf("M1"), "F2");
  EXPECT_TRUE(table.IsModelSupported("M2"));
  EXPECT_EQ(*table.FamilyOf("M2"), "");
  EXPECT_TRUE(table.ModelInFamily("M1", "F1"));  // the set keeps both memberships
  EXPECT_TRUE(table.ModelInFamily("M1", "F2"));
  EXPECT_EQ(table.ModelsOf(""), nullptr);
}

TEST(ModelTable, ConcurrentFirstCallsGetOneTable) {
  std::vector<const CModelTable*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector sized beforehand, so the slots need no lock; the
  // joins come before the reading.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &GetModelTable(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const CModelTable*>(seen.begin(), seen.end()).size(), 1u);
}

// Asking for an entry creates it, still invalid. GetValue then returns false and leaves the
// caller's variable alone, so its result must be checked before the variable is used.
TEST(SimulationStore, WriteThenReadAndZeroBeforeAnyWrite) {
  CCacheMap store;
  double level = -1;
  CCacheEntry<double>* entry = store.GetCacheEntry<double>("IIviDCPwrOutput.VoltageLevel");
  EXPECT_FALSE(entry->GetValue(&level));
  EXPECT_EQ(level, -1);  // untouched
  EXPECT_EQ(store.Size(), 1u);  // a read leaves an invalid entry

  entry->Store(5.0);
  EXPECT_TRUE(store.GetCacheEntry<double>("IIviDCPwrOutput.VoltageLevel")->GetValue(&level));
  EXPECT_EQ(level, 5.0);
  EXPECT_EQ(store.GetCacheEntry<double>("IIviDCPwrOutput.VoltageLevel"), entry);  // the same entry
}

TEST(SimulationStore, KeysAreExactAndTypesDoNotMix) {
  CCacheMap store;
  store.GetCacheEntry<short>("IOrvaneTolmSystem.Klock")->Store(-1);
  short value = 0;
  EXPECT_FALSE(store.GetCacheEntry<short>("iorvanetolmsystem.klock")->GetValue(&value));
  // The first request fixes the type of a key. Asking with another type throws, and the stored
  // short survives, as the next line shows.
  EXPECT_THROW(store.GetCacheEntry<double>("IOrvaneTolmSystem.Klock"), CHrException);
  EXPECT_TRUE(store.GetCacheEntry<short>("IOrvaneTolmSystem.Klock")->GetValue(&value));
  EXPECT_EQ(value, -1);
}

TEST(SimulationStore, InvalidationClearsFlagsAndKeepsEntries) {
  CCacheMap store;
  store.GetCacheEntry<unsigned char>("IOrvaneTolmStatusStatusByte.Enable")->Store(0x20);
  store.GetCacheEntry<int32_t>("IIviDCPwrOutput.TriggerSource")->Store(1);
  // Clears the valid flags but removes nothing, so the count stays at two.
  store.InvalidateAll();
  EXPECT_EQ(store.Size(), 2u);
  int32_t source = 7;
  EXPECT_FALSE(store.GetCacheEntry<int32_t>("IIviDCPwrOutput.TriggerSource")->GetValue(&source));
  EXPECT_EQ(source, 7);
  CCacheEntryBase* entry = store.Find("IOrvaneTolmStatusStatusByte.Enable");
  ASSERT_NE(entry, nullptr);
  // The result tells whether the entry was valid before the call: false here, true after SetValid.
  EXPECT_FALSE(entry->Invalidate());  // already invalid
  entry->SetValid();
  EXPECT_TRUE(entry->IsValid());
  EXPECT_TRUE(entry->Invalidate());
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
  // Find gives null for a missing key, where GetCacheEntry would create an entry.
  EXPECT_EQ(store.Find("IIviDCPwrOutput.TriggerSource"), nullptr);
}

// The same key in two maps names two entries, so each channel needs a store of its own.
TEST(SimulationStore, TwoNodesKeepSeparateValues) {
  CCacheMap channel1, channel2;
  channel1.GetCacheEntry<double>("IIviDCPwrOutput.CurrentLimit")->Store(1.0);
  channel2.GetCacheEntry<double>("IIviDCPwrOutput.CurrentLimit")->Store(2.0);
  double a = 0, b = 0;
  EXPECT_TRUE(channel1.GetCacheEntry<double>("IIviDCPwrOutput.CurrentLimit")->GetValue(&a));
  EXPECT_TRUE(channel2.GetCacheEntry<double>("IIviDCPwrOutput.CurrentLimit")->GetValue(&b));
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 2.0);
}

TEST(CoercionQueue, OldestFirstEmptyGivesEmptyTextAndMaximumHolds) {
  CCoercionQueue queue(2);
  EXPECT_EQ(queue.TakeNext(), "");
  EXPECT_TRUE(queue.Add("first"));
  EXPECT_TRUE(queue.Add("second"));
  // A full queue refuses the new text and keeps the older ones.
  EXPECT_FALSE(queue.Add("third"));
  EXPECT_EQ(queue.Count(), 2u);
  EXPECT_EQ(queue.TakeNext(), "first");
  EXPECT_EQ(queue.TakeNext(), "second");
  EXPECT_EQ(queue.TakeNext(), "");
  // A negative maximum is raised to 0.
  EXPECT_EQ(CCoercionQueue(-5).Maximum(), 0);
}
