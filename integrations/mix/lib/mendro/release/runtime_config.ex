defmodule Mendro.Release.RuntimeConfig do
  @moduledoc false
  # What the packed tree's own configuration adds; the launcher's command line stays the same
  # for every release.
  #
  #   * every release - the boot script takes "." off the code path once the kernel has started
  #     (below).
  #   * `main_module:` - the boot script ends with `Mendro.CLI.start(MainModule, Options)`, and
  #     `vm.args` begins with `+fnu` (file names and arguments are UTF-8 whatever the locale, as
  #     Elixir expects: under LC_ALL=C it would warn at start), `+Bd` (Ctrl-C ends the runtime as it ends a C program, no BREAK
  #     menu; `ctrl_c: :break` leaves it out) and `-env ERL_CRASH_DUMP_SECONDS 0` (no crash dump;
  #     `crash_dump: true` leaves it out), the schedulers' busy waits of a short run and the
  #     delay after which the musl OTP's malloc hands freed memory back. The
  #     release's own `vm.args` lines come after these, so they win. The boot script does not
  #     start sasl (unless the release asks for it) and loads the modules its boot needs at once
  #     (Mendro.Release.BootModules).
  #   * `node:` - `vm.args` begins with `-sname` or `-name`, and `env.sh` names the same node,
  #     so that `bin/<name> rpc` and `remote` reach the running executable.

  @cli_options [:ctrl_c, :sigterm, :closed_stdout, :crash_dump]

  # A short run's schedulers: an idle normal scheduler spins only briefly before it sleeps, the
  # dirty ones not at all (each file read of the boot wakes one), so that a start does not keep
  # every core spinning; all of them stay online for main/1.
  @short_run ["+sbwt very_short", "+sbwtdcpu none", "+sbwtdio none"]

  # The musl OTP's malloc hands memory freed on a thread back to the system 25 ms after, at that
  # thread's next allocation: the schedulers that go idle once the boot is done keep what their
  # compilations freed. After 5 ms most of it is handed back while the boot still runs, at no
  # measurable cost to the start or to compute-bound work. Other runtimes ignore the variable.
  @malloc_return "-env MIMALLOC_DECOMMIT_DELAY 5"

  # A packed release boots in interactive mode, whose code server puts "." first on the code
  # path: a .beam file in the directory a program is run from would replace any of its modules
  # not loaded yet. The path loses it once the kernel (whose code server and sticky modules
  # come first) has started, before any other application's module is loaded through it.
  @without_current_directory {:apply, {:code, :del_path, [~c"."]}}
  @kernel {:apply, {:application, :start_boot, [:kernel, :permanent]}}

  @doc false
  def apply(%Mix.Release{} = release, config, stage) do
    vsn_dir = Path.join([stage, "releases", to_string(release.version)])
    main_module = config[:main_module]

    if main_module do
      unless Map.has_key?(release.applications, :mendro) do
        Mix.raise(
          "mendro: main_module: runs on the mendro application, which this release does not " <>
            "include: depend on it without runtime: false, {:mendro, path: \"...\"}"
        )
      end

      unless is_atom(main_module) do
        Mix.raise("mendro: main_module: must be a module, got: #{inspect(main_module)}")
      end

      check_main_module(main_module, stage)
    end

    rewrite_boot_script(release, stage, vsn_dir, main_module && {main_module, cli_options(config, release)})

    lines = vm_args_lines(release, config)
    if lines != [], do: prepend(Path.join(vsn_dir, "vm.args"), lines)

    case node_name(release, config) do
      nil -> :ok
      {flag, node} -> append_env_sh(Path.join(vsn_dir, "env.sh"), flag, node)
    end

    :ok
  end

  @doc false
  # RELEASE names the executable's application (the update notice's files and opt-out variable)
  # and its version; the channel names the notice's state, one of each channel.
  def cli_options(config, release \\ nil) do
    options = Keyword.take(config, @cli_options)

    case Keyword.get(options, :closed_stdout, 141) do
      status when is_integer(status) and status in 0..255 -> :ok
      other -> Mix.raise("mendro: closed_stdout: must be a status 0..255, got: #{inspect(other)}")
    end

    for {key, allowed} <- [ctrl_c: [:exit, :break], sigterm: [:exit, :stop]],
        (value = Keyword.get(options, key, :exit)) not in allowed do
      Mix.raise("mendro: #{key}: must be one of #{inspect(allowed)}, got: #{inspect(value)}")
    end

    notice =
      if release && is_list(config[:update]) && config[:update][:notice] == true,
        do: [
          update_notice: [
            app: to_string(release.name),
            version: to_string(release.version),
            channel: config[:update][:channel] || "stable"
          ]
        ],
        else: []

    Keyword.take(options, [:sigterm, :closed_stdout]) ++ notice
  end

  @doc false
  def vm_args_lines(%Mix.Release{} = release, config) do
    cli =
      if config[:main_module] do
        ["+fnu"] ++
          if(config[:ctrl_c] == :break, do: [], else: ["+Bd"]) ++
          if(config[:crash_dump], do: [], else: ["-env ERL_CRASH_DUMP_SECONDS 0"]) ++
          @short_run ++ [@malloc_return]
      else
        []
      end

    node =
      case node_name(release, config) do
        nil -> []
        {flag, node} -> ["-#{flag} #{node}"]
      end

    cli ++ node
  end

  @doc false
  # node: true names the node as the release's start script does by default (-sname NAME);
  # a name with a dot in its host part is a long name (-name).
  def node_name(%Mix.Release{name: name}, config) do
    case config[:node] do
      nil -> nil
      false -> nil
      true -> {"sname", to_string(name)}
      node when is_binary(node) or is_atom(node) -> node_flag(to_string(node))
      other -> Mix.raise("mendro: node: must be true or a node name, got: #{inspect(other)}")
    end
  end

  defp node_flag(node) do
    case String.split(node, "@", parts: 2) do
      [_, host] -> if String.contains?(host, "."), do: {"name", node}, else: {"sname", node}
      [_] -> {"sname", node}
    end
  end

  defp rewrite_boot_script(release, stage, vsn_dir, cli) do
    script_file = Path.join(vsn_dir, "start.script")
    {:ok, [{:script, id, instructions}]} = :file.consult(String.to_charlist(script_file))

    case Enum.split_while(instructions, &(&1 != @kernel)) do
      {before_kernel, [@kernel | rest]} ->
        script = {:script, id, boot_instructions(release, stage, before_kernel, rest, cli)}
        File.write!(script_file, :io_lib.format("~p.~n", [script]))
        File.write!(Path.join(vsn_dir, "start.boot"), :erlang.term_to_binary(script))

      # A boot that does not start the kernel the usual way is left as the release made it.
      {_, []} ->
        :ok
    end
  end

  defp boot_instructions(_release, _stage, before_kernel, rest, nil),
    do: before_kernel ++ [@kernel, @without_current_directory | rest]

  defp boot_instructions(release, stage, before_kernel, rest, {main_module, options}) do
    rest = Enum.reject(rest, &unused_start?(&1, release))

    # SIGTERM ends the program from the moment the kernel's signal server runs, not only once
    # the last application has started (until then it would be the runtime's orderly stop).
    early =
      if Keyword.get(options, :sigterm, :exit) == :exit,
        do: [{:apply, {:os, :set_signal, [:sigterm, :default]}}],
        else: []

    preload =
      Mendro.Release.BootModules.find(release, stage, before_kernel ++ [@kernel | rest], [Mendro.CLI, main_module])

    preload(before_kernel, preload) ++
      [@kernel, @without_current_directory | early] ++
      rest ++ [{:apply, {Mendro.CLI, :start, [main_module, options]}}]
  end

  # sasl is started by every release of Mix unless told otherwise, for release upgrades, which a
  # command-line program never makes: it stays loaded but is not started, unless the release
  # names it in its applications: or an application needs it.
  defp unused_start?({:apply, {:application, :start_boot, [:sasl, _]}}, release) do
    named = Keyword.has_key?(Keyword.get(release.options, :applications, []), :sasl)

    needed =
      Enum.any?(release.applications, fn {_, properties} ->
        :sasl in Keyword.get(properties, :applications, [])
      end)

    not named and not needed
  end

  defp unused_start?(_, _), do: false

  # Every run calls main/1 of the main module: a name that the release does not hold, or a module
  # without main/1, would pack a program that fails on every run.
  defp check_main_module(module, stage) do
    case Path.wildcard(Path.join([stage, "lib", "*", "ebin", "#{module}.beam"])) do
      [] ->
        Mix.raise(
          "mendro: main_module: #{inspect(module)} is no module of the release (no #{module}.beam in its " <>
            "applications): check its name"
        )

      [beam | _] ->
        case :beam_lib.chunks(String.to_charlist(beam), [:exports]) do
          {:ok, {_, [exports: exports]}} ->
            unless {:main, 1} in exports do
              Mix.raise("mendro: main_module: #{inspect(module)} has no main/1, which every run calls with the arguments")
            end

          _ ->
            :ok
        end
    end
  end

  # The boot's modules, loaded together right after the runtime's own first ones.
  defp preload(instructions, nil), do: instructions

  # The atoms ride in an instruction that does nothing with them: the runtime creates them as it
  # reads the boot script.
  defp preload(instructions, {entries, modules, atoms}) do
    {first, [primload | rest]} = Enum.split_while(instructions, &(not match?({:primLoad, _}, &1)))
    first ++ [{:apply, {:erlang, :is_list, [atoms]}}, primload, {:path, entries}, {:primLoad, modules}] ++ rest
  end

  defp prepend(file, lines) do
    text =
      "## Added by the mendro release step (lines below override them)\n" <>
        Enum.map_join(lines, &(&1 <> "\n"))

    File.write!(file, text <> File.read!(file))
  end

  defp append_env_sh(file, flag, node) do
    distribution = if flag == "name", do: "name", else: "sname"

    File.write!(
      file,
      "\n# Added by the mendro release step: the node the executable starts as.\n" <>
        "export RELEASE_DISTRIBUTION=#{distribution}\nexport RELEASE_NODE=#{node}\n",
      [:append]
    )
  end
end
