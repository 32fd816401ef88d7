%% Marks the steps of a boot with the wall-clock time, for the benchmark's phases of a CLI's
%% start. bootmark:t/1 is applied by the boot script between its steps; bootmark:main/1 stands
%% in for the program's main module, runs it and writes the marks to $BOOTMARK_FILE.
-module(bootmark).
-export([t/1, main/1]).

t(Label) ->
    case ets:info(bootmark, id) of
        undefined ->
            ets:new(bootmark, [named_table, public, ordered_set]),
            %% The wall-clock time at which the emulator started (its monotonic start time).
            Now = erlang:monotonic_time(microsecond),
            Start = erlang:convert_time_unit(erlang:system_info(start_time), native, microsecond),
            mark(emulator, os:system_time(microsecond) - (Now - Start));
        _ -> ok
    end,
    mark(Label, os:system_time(microsecond)).

mark(Label, Time) ->
    ets:insert(bootmark, {erlang:unique_integer([monotonic, positive]), Label, Time}),
    ok.

main(Args) ->
    t(main),
    Status = (list_to_atom(os:getenv("BOOTMARK_MAIN"))):main(Args),
    t(main_done),
    {ok, F} = file:open(os:getenv("BOOTMARK_FILE"), [write]),
    [io:format(F, "~w ~w~n", [L, T]) || {_, L, T} <- ets:tab2list(bootmark)],
    ok = file:close(F),
    Status.
