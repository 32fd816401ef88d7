defmodule Mendro.Release do
  @moduledoc """
  A `mix release` step that packs the assembled release into one self-installing executable
  with `mendro-pack`.

      releases: [
        my_app: [
          include_erts: true,
          steps: [:assemble, &Mendro.Release.pack/1],
          mendro: [output_dir: "dist"]
        ]
      ]

  Options under `mendro:` (all optional):

    * `:packer` - path of `mendro-pack`; otherwise the `MENDRO_PACK` environment variable,
      otherwise `mendro-pack` on `PATH`, otherwise the one built in the checkout this dependency
      comes from (`build/mendro-pack`)
    * `:main_module` - makes the executable a command-line program: `main/1` of that module runs
      once the release has started, its result the exit status (see `Mendro.CLI`); with
      `:ctrl_c` (`:exit` or `:break`), `:sigterm` (`:exit` or `:stop`), `:closed_stdout` (a
      status, 141 by default) and `:crash_dump` (`true` keeps crash dumps)
    * `:node` - `true` (the release's name) or a node name: the packed release starts as that
      node, and its `env.sh` names it for `bin/<name> rpc` and `remote`
    * `:output_dir` - directory for the executable, `_build/<env>/bin` by default
    * `:output` - the executable's full path; wins over `:output_dir`; otherwise the
      `MENDRO_OUTPUT` environment variable, when set and not empty, which a build script uses to
      put the executable elsewhere without editing `mix.exs`
    * `:loader` - the musl dynamic loader to carry (the packer's `--loader`)
    * `:level` - XZ compression level 0..9 (`--level`)
    * `:threads` - compression threads (`--threads`); the output does not depend on it
    * `:keep_interpreter` - `true` passes `--keep-interpreter`
    * `:target` - `"aarch64-linux"` packs for 64-bit ARM (the packer's `--target`); otherwise the
      `MENDRO_TARGET` environment variable, which `. OUT_DIR/env` of
      `tools/musl-otp/build.sh --target aarch64-linux OUT_DIR` sets
    * `:target_otp` - the target's OTP (its `lib/erlang` directory); otherwise `MENDRO_TARGET_OTP`
    * `:update` - `[url: URL, keys: [PUB, ...], channel: NAME]`: the executable updates itself
      (`APP maintenance update`) from the directory that `mendro-pack publish` writes at `url`,
      taking only what one of `keys` (1 to 3 public key files or base64 lines, as
      `mendro-pack keygen` writes them) signed, on the channel `channel` (default `"stable"`);
      the packer's `--update-url`, `--update-key` and `--update-channel`. With `notice: true`
      and `main_module:`, the program says on standard error when a newer release is out: one
      line, checked in the background at most once a day, only on a terminal, never in CI or
      with `<APP>_NO_UPDATE_CHECK` set (see `Mendro.CLI`)

  For another target than the host's, the release is assembled on the host's Erlang as usual and
  its native files (the runtime in `erts-<vsn>`, the NIFs and port programs of OTP's
  applications) are then made the target OTP's files of the same paths; the
  application's own NIFs are built with `$CC`, the target's compiler after `. OUT_DIR/env`.

  Each pack takes a fresh tree beside Mix's, per target (`<release path>-<target>`): the
  chosen OTP's ERTS, the current version's `releases/<vsn>` and the applications its `.rel` file
  names. The executable is named after the release, followed by `-<target>` for another target
  than the host's. The release's options (less `mendro:`),
  rendered with `inspect`, are recorded in the executable's metadata as the options text.
  """

  @host_target "x86_64-linux"

  @doc """
  Packs `release` and returns it, marked quiet so that Mix's closing banner (which names the
  assembled tree) gives way to this step's own line. Raises `Mix.Error` when `mendro-pack` cannot be
  found or the pack fails.
  """
  def pack(%Mix.Release{} = release) do
    config = config(release)
    packer = find_packer(config, &System.get_env/1, &System.find_executable/1, &dependency_path/0)

    if release.erts_source == nil do
      Mix.raise(
        "mendro: release #{release.name} does not include ERTS (include_erts: false); " <>
          "the executable has to carry it"
      )
    end

    unless config[:keep_interpreter], do: check_musl_runtime(release, &dependency_checkout/0)

    # Said now rather than after the tree is made.
    update_args(config)
    target = target(config, &System.get_env/1)
    config = Keyword.put(config, :target, target)
    output = output_path(release, config, &System.get_env/1)
    stage = Mendro.Release.Stage.make(release, target || @host_target)
    Mendro.Release.RuntimeConfig.apply(release, config, stage)
    retarget(%{release | path: stage}, config, &System.get_env/1)

    File.mkdir_p!(Path.dirname(output))
    # The packer's progress goes to standard error, which stays the terminal's.
    {_, status} =
      System.cmd(packer, packer_args(%{release | path: stage}, config, output),
        into: IO.stream(:stdio, :line)
      )

    if status != 0 do
      Mix.raise(
        "mendro: #{packer} failed with exit status #{status} packing #{Path.relative_to_cwd(stage)} " <>
          "(its error is printed above)"
      )
    end

    unless quiet?(release) do
      Mix.shell().info([
        :green,
        "* mendro ",
        :reset,
        closing_line(release, output, target || @host_target)
      ])
    end

    # Without a terminal, the next `mix release` of this version is answered "no" at Mix's
    # "Overwrite?" before any step runs: nothing would be packed and nothing said.
    unless release.options[:overwrite] == true or IO.ANSI.enabled?() do
      Mix.shell().info(overwrite_note(release))
    end

    # Mix's banner after the steps would name the tree it assembled and its start script; the
    # line above names what to run instead.
    %{release | options: Keyword.put(release.options, :quiet, true)}
  end

  @doc """
  A step that gives the assembled tree itself what `main_module:` and `node:` add, without
  packing it: for a release that runs on the runtime it was assembled on (its own start script
  runs `main/1` too). `steps: [:assemble, &Mendro.Release.configure/1]`.
  """
  def configure(%Mix.Release{} = release) do
    Mendro.Release.RuntimeConfig.apply(release, config(release), release.path)
    release
  end

  @doc false
  # One line after Mix's banner, which names the tree Mix assembled: what to run instead.
  def closing_line(%Mix.Release{name: name}, output, target) do
    size = File.stat!(output).size

    "packed #{name} for #{target} into #{Path.relative_to_cwd(output)} (#{format_size(size)}): run it as #{run_path(output)}"
  end

  defp run_path(output) do
    relative = Path.relative_to_cwd(output)

    if Path.type(relative) == :absolute or String.starts_with?(relative, "."),
      do: relative,
      else: "./" <> relative
  end

  @doc false
  def format_size(bytes) when bytes >= 1_000_000, do: "#{Float.round(bytes / 1_000_000, 1)} MB"
  def format_size(bytes), do: "#{Float.round(bytes / 1_000, 1)} kB"

  @doc false
  def overwrite_note(%Mix.Release{name: name, version: version}) do
    "mendro: a later `mix release` of #{name} #{version} without a terminal is answered \"no\" " <>
      "at Mix's \"Overwrite?\" and packs nothing: add overwrite: true to the release's options " <>
      "(or run mix release --overwrite)"
  end

  # The checkout this step comes from, when it is a path dependency: its build/mendro-pack.
  defp dependency_path do
    case dependency_checkout() do
      nil -> nil
      checkout -> Path.join(checkout, "build/mendro-pack")
    end
  end

  defp dependency_checkout do
    case Mix.Project.deps_paths()[:mendro] do
      nil -> nil
      path -> Path.expand("../..", path)
    end
  end

  @doc false
  # A release assembled on an OTP built for the GNU C library (the env of the musl OTP not
  # sourced) is refused before packing, naming the env to source: the checkout's, where
  # scripts/run-example or scripts/build-example made it.
  def check_musl_runtime(%Mix.Release{erts_source: erts}, checkout) do
    beam = Path.join([to_string(erts), "bin", "beam.smp"])

    if glibc_program?(beam) do
      envs =
        case checkout.() do
          nil -> []
          dir -> Enum.filter([Path.join(dir, "build/musl-otp/env")], &File.regular?/1)
        end

      remedy =
        case envs do
          [env | _] ->
            "run `. #{env}` first (the musl OTP's env), then mix release again"

          [] ->
            "build the musl OTP once (scripts/run-example in the mendro checkout puts it in " <>
              "build/musl-otp, or tools/musl-otp/build.sh OUT_DIR), then `. OUT_DIR/env` and mix release again"
        end

      Mix.raise(
        "mendro: the release was assembled on #{Path.dirname(to_string(erts))}, an OTP built for the " <>
          "GNU C library, which the executable cannot carry: " <> remedy
      )
    end

    :ok
  end

  # An ELF program whose interpreter is the GNU C library's loader.
  defp glibc_program?(path) do
    case File.open(path, [:read, :binary], &IO.binread(&1, 4096)) do
      {:ok, <<0x7F, "ELF", _::binary>> = head} -> :binary.match(head, "/ld-linux") != :nomatch
      _ -> false
    end
  end

  @doc false
  def config(%Mix.Release{options: options}) do
    case Keyword.get(options, :mendro, []) do
      config when is_list(config) ->
        config

      other ->
        Mix.raise(
          "mendro: the release's mendro: option must be a keyword list, got: #{inspect(other)}"
        )
    end
  end

  @doc false
  # The first of: mendro: [packer: path], $MENDRO_PACK, mendro-pack on PATH, the packer built in
  # the checkout this step is a path dependency of (its build/mendro-pack).
  def find_packer(config, get_env, find_executable, checkout_packer \\ fn -> nil end) do
    cond do
      packer = config[:packer] ->
        check_executable(Path.expand(packer), "mendro: [packer: ...]")

      (packer = get_env.("MENDRO_PACK")) not in [nil, ""] ->
        check_executable(Path.expand(packer), "MENDRO_PACK")

      packer = find_executable.("mendro-pack") ->
        packer

      (packer = checkout_packer.()) && File.regular?(packer) ->
        check_executable(packer, "the checkout of the mendro dependency")

      true ->
        Mix.raise(
          "mendro: cannot find mendro-pack: set mendro: [packer: path] in the release, " <>
            "the MENDRO_PACK environment variable, put mendro-pack on PATH, or build it in " <>
            "the mendro checkout the dependency names (scripts/build)"
        )
    end
  end

  defp check_executable(path, source) do
    case File.stat(path) do
      {:ok, %File.Stat{type: :regular, mode: mode}} when Bitwise.band(mode, 0o111) != 0 ->
        path

      _ ->
        Mix.raise("mendro: #{path} (from #{source}) is not an executable file")
    end
  end

  @doc false
  # The first of: mendro: [target: ...], $MENDRO_TARGET; nil packs for the host.
  def target(config, get_env) do
    case config[:target] || get_env.("MENDRO_TARGET") do
      value when value in [nil, ""] -> nil
      value -> to_string(value)
    end
  end

  @doc false
  # For another target, the runtime and OTP's applications get the target OTP's native files:
  # in each erts-<vsn> or lib/<app>-<vsn> that the target's OTP has too, every ELF file is
  # replaced by the one at the same path there, or removed when that build has none (such as a
  # library only a dynamically linked crypto needs). The application's own directories stay;
  # the packer names any ELF file in them that is not the target's.
  def retarget(%Mix.Release{} = release, config, get_env) do
    case config[:target] do
      target when target in [nil, @host_target] ->
        :ok

      target ->
        otp = config[:target_otp] || get_env.("MENDRO_TARGET_OTP")

        if otp in [nil, ""] or not File.dir?(otp) do
          Mix.raise(
            "mendro: packing for #{target} needs that target's OTP: run " <>
              "tools/musl-otp/build.sh --target #{target} OUT_DIR and `. OUT_DIR/env` first, " <>
              "or set mendro: [target_otp: path]"
          )
        end

        erts = "erts-#{release.erts_version}"

        unless File.dir?(Path.join(otp, erts)) do
          Mix.raise(
            "mendro: the target's OTP #{otp} has no #{erts}: the release was assembled on another " <>
              "OTP version than that target's; assemble it after `. OUT_DIR/env` of the same " <>
              "tools/musl-otp/build.sh --target #{target} OUT_DIR, whose host OTP matches it"
          )
        end

        files =
          Path.wildcard(Path.join(release.path, "erts-*/**"), match_dot: true) ++
            Path.wildcard(Path.join(release.path, "lib/*/**"), match_dot: true)

        for file <- files,
            elf?(file),
            relative = Path.relative_to(file, release.path),
            File.dir?(Path.join(otp, top_directory(relative))) do
          replacement = Path.join(otp, relative)

          if File.regular?(replacement) do
            File.cp!(replacement, file)
            File.chmod!(file, File.stat!(replacement).mode)
          else
            File.rm!(file)
          end
        end

        :ok
    end
  end

  defp top_directory(relative) do
    case Path.split(relative) do
      ["lib", app | _] -> Path.join("lib", app)
      [erts | _] -> erts
    end
  end

  defp elf?(path) do
    File.regular?(path) and
      match?({:ok, <<0x7F, "ELF">>}, File.open(path, [:read, :binary], &IO.binread(&1, 4)))
  end

  @doc false
  # The first of: mendro: [output: ...], $MENDRO_OUTPUT, output_dir (or _build/<env>/bin) and the
  # release's name, followed by "-" and the target for another target than the host's, so that
  # such a file never replaces the host's.
  def output_path(%Mix.Release{name: name}, config, get_env) do
    case config[:output] || get_env.("MENDRO_OUTPUT") do
      value when value in [nil, ""] ->
        dir = config[:output_dir] || Path.join(Mix.Project.build_path(), "bin")

        file =
          case config[:target] do
            target when target in [nil, @host_target] -> to_string(name)
            target -> "#{name}-#{target}"
          end

        Path.expand(Path.join(dir, file))

      output ->
        Path.expand(output)
    end
  end

  @doc false
  # The release's own options; the packing settings under mendro: are left out, since they
  # name local paths and say nothing about the release.
  def options_text(%Mix.Release{options: options}) do
    options
    |> Keyword.delete(:mendro)
    |> inspect(limit: :infinity, printable_limit: :infinity, pretty: false, width: :infinity)
  end

  @doc false
  def packer_args(%Mix.Release{} = release, config, output) do
    [release.path, "-o", output] ++
      ["--app-name", to_string(release.name)] ++
      ["--app-version", to_string(release.version)] ++
      ["--erts-version", to_string(release.erts_version)] ++
      ["--options", options_text(release)] ++
      flag(config, :loader, "--loader") ++
      flag(config, :level, "--level") ++
      flag(config, :threads, "--threads") ++
      flag(config, :target, "--target") ++
      if(config[:keep_interpreter], do: ["--keep-interpreter"], else: []) ++
      update_args(config) ++
      if(quiet?(release), do: ["-q"], else: [])
  end

  @update_options [:url, :keys, :channel, :notice]

  @doc false
  # mendro: [update: [url: ..., keys: [...], channel: ...]] as the packer's options; the packer
  # judges the URL, the keys and the channel's name.
  def update_args(config) do
    case config[:update] do
      nil ->
        []

      update when is_list(update) ->
        unknown = Keyword.keys(update) -- @update_options

        if unknown != [] do
          Mix.raise("mendro: update: takes #{inspect(@update_options)}, not #{inspect(unknown)}")
        end

        url = update[:url]
        keys = update[:keys]
        channel = update[:channel]

        unless is_binary(url) and url != "" do
          Mix.raise(
            "mendro: update: needs url: the URL of the directory mendro-pack publish writes, got: #{inspect(url)}"
          )
        end

        unless is_list(keys) and keys != [] and Enum.all?(keys, &(is_binary(&1) and &1 != "")) do
          Mix.raise(
            "mendro: update: needs keys: a list of 1 to 3 public keys (mendro-pack keygen's .pub files " <>
              "or their base64 lines), got: #{inspect(keys)}"
          )
        end

        unless channel == nil or is_binary(channel) do
          Mix.raise("mendro: update: channel: must be a string, got: #{inspect(channel)}")
        end

        unless update[:notice] in [nil, true, false] do
          Mix.raise(
            "mendro: update: notice: must be true or false, got: #{inspect(update[:notice])}"
          )
        end

        ["--update-url", url] ++
          Enum.flat_map(keys, &["--update-key", &1]) ++
          if(channel, do: ["--update-channel", channel], else: [])

      other ->
        Mix.raise("mendro: update: must be a keyword list, got: #{inspect(other)}")
    end
  end

  defp flag(config, key, name) do
    case config[key] do
      nil -> []
      value -> [name, to_string(value)]
    end
  end

  defp quiet?(%Mix.Release{options: options}), do: Keyword.get(options, :quiet, false)
end
