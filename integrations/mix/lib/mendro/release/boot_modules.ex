defmodule Mendro.Release.BootModules do
  @moduledoc false
  # The modules a command-line program's boot loads before main/1, loaded at once instead.
  #
  # A packed release boots in interactive mode: every module is loaded when it is first called,
  # one at a time, each found by a search of the code path and made current on its own (which
  # waits for every scheduler), so that a CLI spends most of its start loading the code of
  # kernel, stdlib, Elixir, Logger and the rest. The boot script can instead load those modules
  # before the kernel starts, in one `primLoad`, which the runtime reads and compiles in
  # parallel and makes current together. The boot script also names every atom of the early
  # modules and of those, so that the runtime creates them as it reads the boot script, on one
  # thread: otherwise the compilations on every scheduler take the atom table's write lock for
  # each new atom, one after the other, and spin waiting for it (a tenth of the start's CPU time
  # on 15 cores).
  #
  # Which modules those are is found here by booting the release's library applications (OTP's
  # and Elixir's, the ones the boot script starts) once from the packed tree, on the runtime that
  # assembles it (the same OTP release as the release's own), and listing what it loaded. The
  # program's own applications and its dependencies are not started here (their start may act
  # on the world); of theirs only Mendro.CLI and the main module, which every run calls, are
  # added. Nor does the probe take the release's settings, which may name a log file, a port to
  # serve or a database directory: its configuration file is the release's head (the comment
  # lines, read the same way) with no settings. A module that the probe cannot place in the
  # packed tree is left to be loaded when called, as before.

  @probe_timeout 30_000

  @dump ~S"""
  ok = file:write_file(os:getenv("MENDRO_BOOT_MODULES"),
                       term_to_binary([{M, F} || {M, F} <- code:all_loaded(), is_list(F)])),
  halt().
  """

  @doc false
  # {path entries, modules, atoms}: the modules to load before the kernel starts, largest first
  # so that the longest compilations begin first, and the atoms of every module the boot loads
  # that early; or nil when nothing can be found.
  def find(%Mix.Release{} = release, stage, instructions, always) do
    libraries = library_applications(release)
    paths = for {:path, entries} <- instructions, entry <- entries, uniq: true, do: entry
    dirs = Map.new(paths, &{stage_dir(&1, stage), &1})

    with {:ok, loaded} <- probed(probe(release, stage, instructions, libraries)) do
      early = for {:primLoad, mods} <- Enum.take_while(instructions, &(&1 != {:kernel_load_completed})),
                  mod <- mods,
                  into: MapSet.new(),
                  do: mod

      placed =
        for {mod, file} <- loaded ++ locate(always, dirs),
            entry = dirs[Path.dirname(Path.expand(file))],
            beam = Path.join(stage_dir(entry, stage), "#{mod}.beam"),
            File.regular?(beam),
            uniq: true,
            do: {mod, entry, beam}

      found =
        for {mod, entry, beam} <- placed, not MapSet.member?(early, mod),
            do: {mod, entry, File.stat!(beam).size}

      with {entries, modules} <- select(found), do: {entries, modules, atoms(placed)}
    else
      _ -> nil
    end
  end

  # A probe that failed leaves the program to load its modules as it calls them: slower to start,
  # which the one line says, with why.
  defp probed({:ok, _} = loaded), do: loaded

  defp probed({:error, why}) do
    Mix.shell().error(
      "mendro: the boot of the release's applications, which finds the modules a run loads at once, " <>
        "failed (#{why}), so the executable loads them as it calls them and starts more slowly"
    )

    :error
  end

  defp select([]), do: nil

  defp select(found) do
    modules = found |> Enum.sort_by(&elem(&1, 2), :desc) |> Enum.map(&elem(&1, 0))

    # The directories with the most modules first: a module's search of the path stops at its own.
    # Consolidated protocols come before all: their modules are in Elixir's directory too.
    entries =
      found
      |> Enum.frequencies_by(&elem(&1, 1))
      |> Enum.sort_by(fn {entry, count} -> {not consolidated?(entry), -count, entry} end)
      |> Enum.map(&elem(&1, 0))

    {entries, modules}
  end

  defp consolidated?(entry), do: entry |> to_string() |> String.ends_with?("/consolidated")

  # The atoms of the modules' atom tables, each once.
  defp atoms(placed) do
    placed
    |> Enum.flat_map(fn {_, _, beam} ->
      case :beam_lib.chunks(String.to_charlist(beam), [:atoms]) do
        {:ok, {_, [atoms: atoms]}} -> for {_, atom} <- atoms, do: atom
        _ -> []
      end
    end)
    |> Enum.uniq()
    |> Enum.sort()
  end

  # Modules named by the step (Mendro.CLI, the main module) where the packed tree has them.
  defp locate(modules, dirs) do
    for mod <- modules, {dir, _} <- dirs, file = Path.join(dir, "#{mod}.beam"), File.regular?(file),
        do: {mod, file}
  end

  # The applications that come with OTP or with Elixir, not the program's own or its
  # dependencies'.
  defp library_applications(%Mix.Release{applications: applications}) do
    elixir_lib = Path.dirname(to_string(:code.lib_dir(:elixir)))

    for {app, properties} <- applications,
        Keyword.get(properties, :otp_app?, false) or
          String.starts_with?(to_string(Keyword.get(properties, :path, "")), elixir_lib <> "/"),
        into: MapSet.new(),
        do: app
  end

  # A path entry of the boot script as a directory of the packed tree.
  defp stage_dir(entry, stage) do
    entry = to_string(entry)

    relative =
      cond do
        String.starts_with?(entry, "$ROOT/") -> String.replace_prefix(entry, "$ROOT/", "")
        String.starts_with?(entry, "$RELEASE_LIB/") -> "lib/" <> String.replace_prefix(entry, "$RELEASE_LIB/", "")
        true -> entry
      end

    Path.expand(relative, stage)
  end

  # Boots the library applications from the packed tree and returns {module, file} of what it
  # loaded.
  defp probe(release, stage, instructions, libraries) do
    # Named for this process too: another build's probe may run at the same time, and its clean-up
    # must not take this one's files.
    dir = Path.join(System.tmp_dir!(), "mendro-boot-#{System.pid()}-#{System.unique_integer([:positive])}")
    File.mkdir_p!(dir)

    try do
      script =
        for instruction <- instructions, keep = probe_instruction(instruction, libraries, stage),
            do: keep

      File.write!(Path.join(dir, "probe.boot"), :erlang.term_to_binary({:script, {~c"probe", ~c"0"}, script}))
      out = Path.join(dir, "modules")
      vsn_dir = Path.join([stage, "releases", to_string(release.version)])
      config = probe_config(Path.join(vsn_dir, "sys.config"), dir)

      args =
        ["-noshell", "-boot", Path.join(dir, "probe"), "-boot_var", "RELEASE_LIB", Path.join(stage, "lib")] ++
          if(config, do: ["-config", config], else: []) ++
          ["-env", "MENDRO_BOOT_MODULES", out, "-env", "ERL_CRASH_DUMP_SECONDS", "0", "-eval", @dump]

      # The list is written as an external term: file names of any encoding come back as they were.
      with :ok <- run(Path.join([:code.root_dir(), "bin", "erl"]), args, dir),
           {:ok, dumped} <- File.read(out),
           {:ok, loaded} <- decode(dumped) do
        {:ok, for({mod, file} <- loaded, do: {mod, List.to_string(file)})}
      else
        {:error, why} when is_binary(why) -> {:error, why}
        {:error, why} -> {:error, "its list of modules: #{inspect(why)}"}
        _ -> {:error, "its list of modules is not one term"}
      end
    after
      File.rm_rf(dir)
    end
  end

  defp decode(dumped) do
    case :erlang.binary_to_term(dumped) do
      loaded when is_list(loaded) -> {:ok, loaded}
      _ -> :not_a_list
    end
  rescue
    ArgumentError -> :not_a_list
  end

  # The release's configuration file with its comment lines (its encoding among them) and no
  # settings, in DIR; nil where the release has none.
  defp probe_config(config, dir) do
    case File.read(config) do
      {:ok, text} ->
        head = text |> String.split("\n") |> Enum.take_while(&String.starts_with?(&1, "%%"))
        File.write!(Path.join(dir, "probe.config"), Enum.map_join(head, &(&1 <> "\n")) <> "[].\n")
        Path.join(dir, "probe")

      {:error, _} ->
        nil
    end
  end

  # The probe's boot: the release's own, its paths made the packed tree's, starting only the
  # library applications and applying nothing else (no configuration provider).
  defp probe_instruction({:path, entries}, _, stage),
    do: {:path, Enum.map(entries, &String.to_charlist(stage_dir(&1, stage)))}

  defp probe_instruction({:apply, {:application, :start_boot, [app | _]}} = start, libraries, _),
    do: if(MapSet.member?(libraries, app), do: start)

  defp probe_instruction({:apply, _}, _, _), do: nil
  defp probe_instruction(other, _, _), do: other

  defp run(erl, args, dir) do
    port =
      Port.open({:spawn_executable, erl}, [:binary, :exit_status, :stderr_to_stdout, args: args, cd: dir])

    {:os_pid, os_pid} = Port.info(port, :os_pid)
    deadline = System.monotonic_time(:millisecond) + @probe_timeout
    await(port, os_pid, deadline, "")
  end

  defp await(port, os_pid, deadline, said) do
    receive do
      {^port, {:data, data}} -> await(port, os_pid, deadline, said <> data)
      {^port, {:exit_status, 0}} -> :ok
      {^port, {:exit_status, status}} -> {:error, "status #{status}#{last_line(said)}"}
    after
      max(deadline - System.monotonic_time(:millisecond), 0) ->
        System.cmd("kill", ["-KILL", to_string(os_pid)], stderr_to_stdout: true)
        {:error, "not done after #{div(@probe_timeout, 1000)} s"}
    end
  end

  defp last_line(said) do
    case said |> String.split("\n", trim: true) |> List.last() do
      nil -> ""
      line -> ": " <> String.slice(line, 0, 200)
    end
  end
end
