%% boot_variant:main([Script, Out, Marks, Levers]): writes Out.boot, the boot script Script
%% with bootmark:t/1 between its steps (Marks = "marks") or as it is ("plain"), and with the
%% mix step's start levers (the boot's modules loaded at once before the kernel, their atoms
%% named in the boot script, sasl not started) as they are ("on") or undone ("off": the modules
%% loaded when first called, sasl started after elixir, as Mix's own boot script does).
-module(boot_variant).
-export([main/1]).

main([Script, Out, Marks, Levers]) ->
    {ok, [{script, Id, Is0}]} = file:consult(Script),
    Is1 = case Levers of "on" -> Is0; "off" -> undo(Is0) end,
    Is = case Marks of "marks" -> mark(Is1, false); "plain" -> Is1 end,
    ok = file:write_file(Out ++ ".boot", term_to_binary({script, Id, Is})),
    halt().

undo(Is) ->
    {Before, After} = lists:splitwith(fun(I) -> I =/= {kernel_load_completed} end, Is),
    [First | _] = [I || {primLoad, _} = I <- Before],
    Early = [I || I <- lists:takewhile(fun(I) -> I =/= First end, Before),
                  not is_atoms(I)] ++ [First],
    lists:flatmap(fun({apply, {application, start_boot, [elixir, T]}} = I) ->
                          case [sasl || {apply, {application, start_boot, [sasl | _]}} <- Is] =/= [] of
                              true -> [I];
                              false -> [I, {apply, {application, start_boot, [sasl, T]}}]
                          end;
                     (I) -> [I]
                  end, Early ++ After).

%% The boot's atoms, named at once for the modules loaded at once.
is_atoms({apply, {erlang, is_list, [_]}}) -> true;
is_atoms(_) -> false.

%% The marks: after the first modules, around each kernel process and each application's start,
%% and the main module replaced by bootmark, which runs it between two marks.
mark([{primLoad, Mods} | T], false) ->
    [{primLoad, [bootmark | Mods]} | mark_rest(T)];
mark([I | T], false) -> [I | mark(T, false)].

mark_rest([{kernel_load_completed} = I | T]) ->
    [{apply, {bootmark, t, [modules_loaded]}}, I | mark_rest(T)];
mark_rest([{kernelProcess, Name, _} = I | T]) ->
    [{apply, {bootmark, t, [{kernel_process, Name}]}}, I | mark_rest(T)];
mark_rest([{progress, applications_loaded} = I | T]) ->
    [I, {apply, {bootmark, t, [applications_loaded]}} | mark_rest(T)];
mark_rest([{apply, {application, start_boot, [App | _]}} = I | T]) ->
    [{apply, {bootmark, t, [{start, App}]}}, I | mark_rest(T)];
mark_rest([{apply, {'Elixir.Mendro.CLI', start, [_, Options]}} | T]) ->
    [{apply, {bootmark, t, [cli]}}, {apply, {'Elixir.Mendro.CLI', start, [bootmark, Options]}} | mark_rest(T)];
mark_rest([I | T]) -> [I | mark_rest(T)];
mark_rest([]) -> [].
