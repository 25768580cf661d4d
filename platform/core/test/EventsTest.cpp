// Task priority levels, notification order, timers on the virtual clock, groups and waits.
#include "platform/core/Events.h"
#include "platform/core/Clock.h"
#include "platform/core/Misc.h"
#include "platform/core/test/CoreFixture.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform::test {
namespace {

// Notifications append their context's tag and the TPL they ran at.
struct Log {
  // Tests compare the whole vector, so one check covers which notifications ran, in what order and
  // at what level.
  std::vector<std::string> Entries;
};
// Handed to an event as its raw context pointer, so a Tag has to stay alive for as long as its
// event can still notify.
struct Tag {
  Log *L;
  std::string Name;
};

// Reads the level from inside the notification, so an entry such as "a@8" shows that the
// dispatcher had really raised the TPL to the event's own level by then.
VOID EFIAPI Record(EFI_EVENT, VOID *Context) {
  auto *T = static_cast<Tag *>(Context);
  T->L->Entries.push_back(T->Name + "@" + std::to_string(CurrentTpl()));
}

class EventsTest : public CoreTest {
protected:
  // A null tag also means no notification function, which suits events that are only polled or
  // waited on. The check is an EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value.
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, Tag *T, const EFI_GUID *Group = nullptr) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ(Bs->CreateEventEx(Type, Tpl, T ? Record : nullptr, T, Group, &E), EFI_SUCCESS);
    return E;
  }
  Log L;
};

// Signals are given in the order a, b, c, d with the two levels interleaved, so the expected b, d,
// a, c can come neither from plain signal order nor from creation order.
TEST_F(EventsTest, NotificationsRunHighestLevelFirstAndInSignalOrderWhenTheTplDrops) {
  Tag A{&L, "a"}, B{&L, "b"}, C{&L, "c"}, D{&L, "d"};
  EFI_EVENT Ea = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  EFI_EVENT Eb = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &B);
  EFI_EVENT Ec = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &C);
  EFI_EVENT Ed = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &D);
  // At the high level nothing can be dispatched, so all four signals pile up in their queues
  // before the first one runs.
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, TPL_APPLICATION);
  for (EFI_EVENT E : {Ea, Eb, Ec, Ed}) {
    ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
  }
  // Signalling twice before dispatch queues once.
  ASSERT_EQ(Bs->SignalEvent(Ea), EFI_SUCCESS);
  EXPECT_TRUE(L.Entries.empty());
  // A restore dispatches just the levels strictly above its target. Going down to 8 releases the
  // two events at 16 and keeps those at 8 queued.
  Bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"b@16", "d@16"}));
  // Each notification raises the TPL to 16 while it runs; the restore has to end on the level
  // asked for, not on that of the last notification.
  EXPECT_EQ(CurrentTpl(), TPL_CALLBACK);
  Bs->RestoreTPL(Old);
  // "a" appears once although it was signalled twice, and it keeps the place of its first signal,
  // ahead of "c".
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"b@16", "d@16", "a@8", "c@8"}));
  EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
}

// The rule is a strict comparison: a signal dispatches inside the SignalEvent call only if the
// event's level is greater than the current TPL.
TEST_F(EventsTest, SignalRunsTheNotificationAtOnceWhenItsLevelIsAboveTheCurrentOne) {
  Tag A{&L, "a"};
  EFI_EVENT E = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"a@8"}));
  // At its own level it waits for the level to drop.
  Bs->RaiseTPL(TPL_CALLBACK);
  // The current level and the event's level are both 8 here, so the signal is queued and the count
  // stays at one until the restore.
  ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
  EXPECT_EQ(L.Entries.size(), 1u);
  Bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(L.Entries.size(), 2u);
}

// RaiseTPL returns the level in force before the call even when it refuses, so the return value
// alone does not tell success; each refusal is confirmed through CurrentTpl.
TEST_F(EventsTest, RaisingBelowOrRestoringAboveTheCurrentLevelIsRefused) {
  EXPECT_EQ(Bs->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  EXPECT_EQ(Bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
  // One above the highest level is out of range, and the TPL stays at 16 instead of being clamped
  // to the maximum.
  EXPECT_EQ(Bs->RaiseTPL(TPL_HIGH_LEVEL + 1), TPL_NOTIFY);
  EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
  // RestoreTPL has no status to return, so a target above the current level can only be seen to be
  // ignored by reading the TPL afterwards.
  Bs->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
  Bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, CreateEventRefusesBadTypesLevelsAndMissingFunctions) {
  struct Case {
    const char *Name;
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithFunction;
    const EFI_GUID *Group;
  };
  // Each row breaks one rule and is otherwise well formed, so a refusal points at that rule. The
  // last row fails because the exit-boot-services type already implies its group and may not be
  // given another.
  const Case Cases[] = {
      {"wait and signal together", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true,
       nullptr},
      {"unknown type bit", 0x00000400, TPL_CALLBACK, true, nullptr},
      {"notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr},
      {"notify above high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, nullptr},
      {"notify type without function", EVT_NOTIFY_WAIT, TPL_CALLBACK, false, nullptr},
      {"exit-boot-services type with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true,
       &EFI_EVENT_GROUP_READY_TO_BOOT},
  };
  Tag T{&L, "x"};
  for (const Case &C : Cases) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ(Bs->CreateEventEx(C.Type, C.Tpl, C.WithFunction ? Record : nullptr, &T, C.Group, &E),
              EFI_INVALID_PARAMETER)
        << C.Name;
  }
  // The arguments are acceptable except for the missing place to store the new event.
  EXPECT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_EVENT Plain = nullptr;
  // With no notify bit in the type, the level and the function are not needed: zero and null are
  // accepted.
  EXPECT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs->CloseEvent(Plain), EFI_SUCCESS);
  // A closed handle has to be recognised as stale by every service it is passed to, not only by a
  // second close.
  EXPECT_EQ(Bs->CloseEvent(Plain), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->SignalEvent(Plain), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, PeriodicTimerFiresOncePerPeriodOverAVirtualInterval) {
  Tag A{&L, "tick"};
  EFI_EVENT E = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  // Timer periods count units of 100 ns, while AdvanceClock and Now count nanoseconds: 100 * 10000
  // units make 100,000,000 ns.
  ASSERT_EQ(Bs->SetTimer(E, TimerPeriodic, 100 * 10000), EFI_SUCCESS); // 100 ms
  uint64_t Start = Now();
  // One advance crosses many deadlines: 100 ms, 200 ms and so on up to 1000 ms give ten ticks, and
  // the next is due at 1100 ms, past the end. Jumping straight to the end would merge them into
  // one notification.
  AdvanceClock(uint64_t(1050) * 1000000); // 1.05 s
  EXPECT_EQ(L.Entries.size(), 10u);
  // Stopping at the deadlines on the way must not change where the clock ends up.
  EXPECT_EQ(Now() - Start, uint64_t(1050) * 1000000);
  // Cancelled, it fires no more.
  ASSERT_EQ(Bs->SetTimer(E, TimerCancel, 0), EFI_SUCCESS);
  AdvanceClock(uint64_t(1000) * 1000000);
  EXPECT_EQ(L.Entries.size(), 10u);
}

TEST_F(EventsTest, RelativeTimerFiresOnceAtItsDeadline) {
  EFI_EVENT E = Make(EVT_TIMER, 0, nullptr);
  ASSERT_EQ(Bs->SetTimer(E, TimerRelative, 5 * 10000000ULL), EFI_SUCCESS); // 5 s
  // This stops 1 ms short of the 5000 ms deadline; the next advance lands exactly on it, which
  // already counts as due.
  AdvanceClock(uint64_t(4999) * 1000000);
  EXPECT_EQ(Bs->CheckEvent(E), EFI_NOT_READY);
  AdvanceClock(uint64_t(1) * 1000000);
  EXPECT_EQ(Bs->CheckEvent(E), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(E), EFI_NOT_READY); // CheckEvent clears the signal
  // A relative timer does not re-arm itself, so a further minute brings no second signal.
  AdvanceClock(uint64_t(60) * 1000000000);
  EXPECT_EQ(Bs->CheckEvent(E), EFI_NOT_READY);
}

TEST_F(EventsTest, SetTimerRefusesEventsWithoutTheTimerType) {
  EFI_EVENT E = Make(0, 0, nullptr);
  EXPECT_EQ(Bs->SetTimer(E, TimerRelative, 10), EFI_INVALID_PARAMETER);
  EFI_EVENT T = Make(EVT_TIMER, 0, nullptr);
  // The defined delay types are 0 to 2, so 3 is the first invalid one. The event does have the
  // timer type here, which leaves the delay type as the reason for the refusal.
  EXPECT_EQ(Bs->SetTimer(T, EFI_TIMER_DELAY(3), 10), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, TimersHeldAtHighLevelFireOnceWhenTheTplDrops) {
  Tag A{&L, "t"};
  EFI_EVENT E = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &A);
  ASSERT_EQ(Bs->SetTimer(E, TimerPeriodic, 10000), EFI_SUCCESS); // 1 ms
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  // Fifty periods of 1 ms pass while the notification is held back. An event can be queued only
  // once, so they collapse into a single entry when the level drops.
  AdvanceClock(uint64_t(50) * 1000000);
  EXPECT_TRUE(L.Entries.empty());
  Bs->RestoreTPL(Old);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"t@16"}));
}

// RestoreTPL skips the timers while none is armed: each of these arms one while the TPL holds
// it back, and only the restore can find it due.
TEST_F(EventsTest, ATimerArmedAfterTheLastOneFiredIsFoundByTheRestore) {
  Tag A{&L, "first"}, B{&L, "second"};
  EFI_EVENT First = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  EFI_EVENT Second = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &B);
  // The second pass matters most: by then the first timer has fired and none is armed, so arming
  // the second one has to make the restore look at the timers again.
  for (EFI_EVENT E : {First, Second}) {
    EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
    ASSERT_EQ(Bs->SetTimer(E, TimerRelative, 10000), EFI_SUCCESS); // 1 ms
    // The 1 ms deadline passes while the TPL is high, so nothing is dispatched during the advance
    // itself.
    AdvanceClock(uint64_t(2) * 1000000);
    Bs->RestoreTPL(Old);
  }
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"first@8", "second@8"}));
  // A timer cancelled at once leaves nothing to fire.
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  ASSERT_EQ(Bs->SetTimer(First, TimerRelative, 10000), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(First, TimerCancel, 0), EFI_SUCCESS);
  AdvanceClock(uint64_t(2) * 1000000);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(L.Entries.size(), 2u);
}

TEST_F(EventsTest, TheWatchdogAloneMakesTheRestoreLookAtTheClock) {
  std::vector<uint64_t> Fired;
  // The handler captures a local by reference, which is why the test removes it again before
  // returning.
  SetWatchdogHandler([&](uint64_t Code, const std::string &) { Fired.push_back(Code); });
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  // The time-out is in whole seconds and no event timer is armed, so the watchdog is the sole
  // reason for the restore to check the time.
  ASSERT_EQ(Bs->SetWatchdogTimer(1, 0x10001, 0, nullptr), EFI_SUCCESS);
  AdvanceClock(uint64_t(2) * 1000000000);
  EXPECT_TRUE(Fired.empty());
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Fired, (std::vector<uint64_t>{0x10001}));
  // Fired, it is disarmed: nothing more however far the clock goes.
  AdvanceClock(uint64_t(10) * 1000000000);
  // Raising and restoring at once gives the restore another chance to find the watchdog due,
  // without changing the level.
  Bs->RestoreTPL(Bs->RaiseTPL(TPL_CALLBACK));
  EXPECT_EQ(Fired.size(), 1u);
  SetWatchdogHandler(nullptr);
}

TEST_F(EventsTest, ANotificationTakenOffItsQueueLeavesTheOthersOfItsLevel) {
  Tag A{&L, "a"}, B{&L, "b"}, C{&L, "c"};
  EFI_EVENT Ea = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  EFI_EVENT Eb = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &B);
  EFI_EVENT Ec = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &C);
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  for (EFI_EVENT E : {Ea, Eb, Ec}) {
    ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
  }
  // Closing the only one of a level empties that level; closing one of two keeps the other.
  ASSERT_EQ(Bs->CloseEvent(Ec), EFI_SUCCESS);
  ASSERT_EQ(Bs->CloseEvent(Ea), EFI_SUCCESS);
  Bs->RestoreTPL(TPL_NOTIFY);
  EXPECT_TRUE(L.Entries.empty());
  // If the closed notify-level event were still queued, "c@16" would come first here; if closing
  // "a" had dropped its whole level, "b" would be missing.
  Bs->RestoreTPL(Old);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"b@8"}));
  // A further signal shows that the queue is still usable after an entry was removed from it and
  // that "b" left it when it ran.
  ASSERT_EQ(Bs->SignalEvent(Eb), EFI_SUCCESS);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"b@8", "b@8"}));
}

TEST_F(EventsTest, WaitForEventJumpsTheVirtualClockToTheTimer) {
  EFI_EVENT Short = Make(EVT_TIMER, 0, nullptr);
  EFI_EVENT Long = Make(EVT_TIMER, 0, nullptr);
  ASSERT_EQ(Bs->SetTimer(Long, TimerRelative, 20 * 10000000ULL), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Short, TimerRelative, 3 * 10000000ULL), EFI_SUCCESS);
  // The longer timer comes first in the array, so the index returned must be the array position of
  // the event that fired, not its rank by deadline.
  EFI_EVENT Both[] = {Long, Short};
  UINTN Index = 99;
  uint64_t Start = Now();
  ASSERT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Now() - Start, uint64_t(3) * 1000000000);
  // The first wait consumed the short timer's signal, so this one can end only on the long timer,
  // at 20 s from the start and not 20 s after the first wait.
  ASSERT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Now() - Start, uint64_t(20) * 1000000000);
}

TEST_F(EventsTest, StallLetsTimersFireOnTheVirtualClock) {
  Tag A{&L, "t"};
  EFI_EVENT E = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  ASSERT_EQ(Bs->SetTimer(E, TimerPeriodic, 250 * 10000), EFI_SUCCESS);
  uint64_t Start = Now();
  // Stall counts microseconds, so this is one second. The period is 250 ms and the ticks fall at
  // 250, 500, 750 and 1000 ms; the one due exactly at the end is included, hence four.
  ASSERT_EQ(Bs->Stall(1000000), EFI_SUCCESS);
  EXPECT_EQ(Now() - Start, uint64_t(1000000000));
  EXPECT_EQ(L.Entries.size(), 4u);
}

// The stall is meant not to return and runs on real time, so it happens in a child process that
// the parent can observe and then end.
TEST(StallOnTheHostClock, AWaitLongerThanTheClockCountsLastsInsteadOfWrapping) {
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    PlatformConfig Config;
    Config.VirtualClock = false;
    Platform &P = CreatePlatform(Config);
    // This is the largest count of microseconds the type holds. Turning it into nanoseconds
    // multiplies it by 1000, which no longer fits, and a wrapped product could make the stall far
    // too short.
    P.BootServices.Stall(~UINTN(0));
    // Should the stall return, _exit ends the child without running the exit handlers and test
    // reporting it inherited from the parent.
    _exit(0);
  }
  usleep(300000);
  int Status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running and the child's id once it
  // has ended, so 0 means that the stall is still going on.
  EXPECT_EQ(waitpid(Child, &Status, WNOHANG), 0) << "the stall returned at once";
  kill(Child, SIGKILL);
  // Collects the killed child so that it does not remain as a zombie.
  waitpid(Child, &Status, 0);
}

TEST_F(EventsTest, WaitForEventRefusesRaisedTplAndSignalTypeEvents) {
  Tag A{&L, "a"};
  EFI_EVENT Wait = Make(EVT_TIMER, 0, nullptr);
  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  EFI_EVENT List[] = {Wait, Signal};
  UINTN Index = 99;
  // On a refusal the index names the offending entry: the signal-type event sits at position 1.
  EXPECT_EQ(Bs->WaitForEvent(2, List, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Bs->WaitForEvent(0, List, &Index), EFI_INVALID_PARAMETER);
  Bs->RaiseTPL(TPL_CALLBACK);
  // A count of one leaves just the acceptable timer event, so the raised level is what is refused,
  // and with a different status.
  EXPECT_EQ(Bs->WaitForEvent(1, List, &Index), EFI_UNSUPPORTED);
  Bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(Bs->CheckEvent(Signal), EFI_INVALID_PARAMETER);
}

// A wait-type event's notification runs while it is not signalled, on every check.
struct Poller {
  int Calls = 0;
  // The number of the call, counted from 1, on which Poll signals its own event.
  int SignalOn = 0;
};
VOID EFIAPI Poll(EFI_EVENT Event, VOID *Context) {
  auto *Pl = static_cast<Poller *>(Context);
  // Equality rather than "at least" makes the signal a single one; later calls go by without
  // signalling until SignalOn is moved ahead.
  if (++Pl->Calls == Pl->SignalOn) {
    SignalEvent(Event);
  }
}

TEST_F(EventsTest, WaitTypeNotificationRunsOnEachCheckUntilSignalled) {
  Poller Pl{0, 3};
  EFI_EVENT E = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, Poll, &Pl, &E), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(E), EFI_NOT_READY);
  EXPECT_EQ(Bs->CheckEvent(E), EFI_NOT_READY);
  // The third call signals the event from within the check, and that same check already has to
  // report it.
  EXPECT_EQ(Bs->CheckEvent(E), EFI_SUCCESS);
  EXPECT_EQ(Pl.Calls, 3);
  // Calls stands at 3 and is not reset, so 6 means three more polls: the wait must keep calling
  // the notification by itself until the last of them signals.
  Pl.SignalOn = 6;
  UINTN Index = 99;
  ASSERT_EQ(Bs->WaitForEvent(1, &E, &Index), EFI_SUCCESS);
  EXPECT_EQ(Pl.Calls, 6);
}

TEST_F(EventsTest, SignallingOneGroupMemberSignalsTheWholeGroup) {
  static constexpr EFI_GUID Mine = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  Tag A{&L, "a"}, B{&L, "b"}, O{&L, "other"};
  EFI_EVENT Ea = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A, &Mine);
  // The handle is not kept: this event is reached only through its group.
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &B, &Mine);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &O, &EFI_EVENT_GROUP_READY_TO_BOOT);
  // A member without a notification cannot log, so its signalled state is read with CheckEvent
  // instead.
  EFI_EVENT Plain = Make(0, 0, nullptr, &Mine);
  ASSERT_EQ(Bs->SignalEvent(Ea), EFI_SUCCESS);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"a@8", "b@8"}));
  EXPECT_EQ(Bs->CheckEvent(Plain), EFI_SUCCESS);
  SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  // The unrelated group stayed silent until now; signalling by GUID reaches it without a handle to
  // any member.
  EXPECT_EQ(L.Entries.back(), "other@8");
}

// A notification that closes its own event and signals another at the same level.
struct Chain {
  Log *L;
  EFI_EVENT Next;
};
VOID EFIAPI CloseSelfAndSignal(EFI_EVENT Event, VOID *Context) {
  auto *C = static_cast<Chain *>(Context);
  C->L->Entries.push_back("first");
  // Closing the event while its notification runs must not disturb the call in progress. The
  // context belongs to the test, not to the event, so it can still be used below.
  CloseEvent(Event);
  // Both events are at level 8 and this notification already runs at 8, so the next one is only
  // queued; "first done" therefore comes before "second@8".
  SignalEvent(C->Next);
  C->L->Entries.push_back("first done");
}

TEST_F(EventsTest, NotificationMayCloseItsEventAndSameLevelSignalsWaitTheirTurn) {
  Tag B{&L, "second"};
  Chain C{&L, Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &B)};
  EFI_EVENT E = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelfAndSignal, &C, &E),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"first", "first done", "second@8"}));
  EXPECT_EQ(Bs->SignalEvent(E), EFI_INVALID_PARAMETER);
}

// A callback-level notification that signals a notify-level event and logs around it.
struct Preempt {
  Log *L;
  EFI_EVENT Higher;
};
VOID EFIAPI SignalHigher(EFI_EVENT, VOID *Context) {
  auto *Pr = static_cast<Preempt *>(Context);
  Pr->L->Entries.push_back("low begins");
  // Level 16 is above the 8 this notification runs at, so the other one runs to its end inside
  // this call, between the two log entries.
  SignalEvent(Pr->Higher);
  Pr->L->Entries.push_back("low ends");
}

TEST_F(EventsTest, HigherLevelNotificationPreemptsALowerOneThatSignalsIt) {
  Tag H{&L, "high"};
  Preempt Pr{&L, Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &H)};
  EFI_EVENT Low = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalHigher, &Pr, &Low), EFI_SUCCESS);
  ASSERT_EQ(Bs->SignalEvent(Low), EFI_SUCCESS);
  EXPECT_EQ(L.Entries, (std::vector<std::string>{"low begins", "high@16", "low ends"}));
}

TEST_F(EventsTest, IdleHandlerThatDeliversInputKeepsTheVirtualClockStill) {
  EFI_EVENT Key = Make(0, 0, nullptr);
  EFI_EVENT Timeout = Make(EVT_TIMER, 0, nullptr);
  ASSERT_EQ(Bs->SetTimer(Timeout, TimerRelative, 20 * 10000000ULL), EFI_SUCCESS);
  EFI_EVENT Both[] = {Key, Timeout};
  std::vector<uint64_t> Offered;
  bool Deliver = true;
  // MaxWait is the time in nanoseconds until the nearest deadline. Returning true says that input
  // arrived, so the wait looks at its events again instead of moving the clock.
  SetIdleHandler([&](uint64_t MaxWait) {
    Offered.push_back(MaxWait);
    if (Deliver) {
      SignalEvent(Key);
    }
    return Deliver;
  });
  UINTN Index = 99;
  ASSERT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Now(), 0u);
  // A single offer of the full 20 s shows that the handler was asked once and that the wait ended
  // on the key it signalled.
  EXPECT_EQ(Offered, (std::vector<uint64_t>{20000000000ULL}));
  // Nothing delivered: the clock jumps to the time-out.
  Deliver = false;
  ASSERT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Now(), 20000000000ULL);
}

TEST_F(EventsTest, ANewPlatformForgetsTheEventsOfThePreviousOne) {
  EFI_EVENT Old = Make(EVT_TIMER, 0, nullptr);
  ASSERT_EQ(Bs->SetTimer(Old, TimerRelative, 10), EFI_SUCCESS);
  // Building the platform again in mid-test leaves the old handle pointing at an event of the
  // earlier one; the clock and the TPL must start afresh too.
  SetUp();
  EXPECT_EQ(Bs->CloseEvent(Old), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Now(), 0u);
  EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
}

VOID EFIAPI CloseItself(EFI_EVENT Event, VOID *) {
  CloseEvent(Event);
}

// CheckEvent remembers the events it was asked about; a closed one is refused all the same,
// whether it was closed between two checks or by its own notification during one.
TEST_F(EventsTest, AnEventCheckedOftenIsRefusedOnceClosed) {
  EFI_EVENT Plain = Make(0, 0, nullptr);
  // Repeated checks make sure the event is one that CheckEvent already remembers before it is
  // closed.
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(Bs->CheckEvent(Plain), EFI_NOT_READY);
  }
  // Closed while signalled: the pending signal must not turn the next check into a success.
  ASSERT_EQ(Bs->SignalEvent(Plain), EFI_SUCCESS);
  ASSERT_EQ(Bs->CloseEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Plain), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->SignalEvent(Plain), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->SetTimer(Plain, TimerCancel, 0), EFI_INVALID_PARAMETER);

  EFI_EVENT Waiting = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, CloseItself, nullptr, &Waiting),
            EFI_SUCCESS);
  // The event is valid when the check begins and gone once its notification returns, so its
  // validity has to be tested again after the notification.
  EXPECT_EQ(Bs->CheckEvent(Waiting), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CloseEvent(Waiting), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, ClosedTimerNeverFires) {
  Tag A{&L, "t"};
  EFI_EVENT E = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  ASSERT_EQ(Bs->SetTimer(E, TimerRelative, 10000), EFI_SUCCESS);
  ASSERT_EQ(Bs->CloseEvent(E), EFI_SUCCESS);
  // Goes well past the 1 ms deadline; closing has to disarm the timer as well as retire the
  // handle.
  AdvanceClock(uint64_t(10) * 1000000);
  EXPECT_TRUE(L.Entries.empty());
}

} // namespace
} // namespace platform::test
