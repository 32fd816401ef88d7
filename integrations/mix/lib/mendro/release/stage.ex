defmodule Mendro.Release.Stage do
  @moduledoc false
  # The tree that is packed, made afresh for every pack in a directory of the target's own,
  # beside the one Mix assembled (which stays as Mix left it):
  #
  #   * the ERTS is the chosen OTP's, copied from the release's ERTS source (Mix never
  #     overwrites ERTS files already in its tree, which may be another OTP's or another
  #     target's); only Mix's own `bin/erl` script is taken from Mix's tree;
  #   * of `releases/`, the current version's directory and the files beside it;
  #   * of `lib/`, the applications the current version's `.rel` file names (Mix leaves those
  #     of earlier versions in its tree).

  @doc false
  def path(%Mix.Release{path: path}, target), do: path <> "-" <> target

  @doc false
  def make(%Mix.Release{} = release, target) do
    stage = path(release, target)
    vsn = to_string(release.version)
    File.rm_rf!(stage)

    for dir <- ["releases", "lib", "erts-#{release.erts_version}"],
        do: File.mkdir_p!(Path.join(stage, dir))

    # Every erts-* of Mix's tree is passed over: one may be another OTP version's.
    for entry <- File.ls!(release.path),
        entry not in ["lib", "releases"] and not String.starts_with?(entry, "erts-") do
      File.cp_r!(Path.join(release.path, entry), Path.join(stage, entry))
    end

    releases = Path.join(release.path, "releases")

    for entry <- File.ls!(releases),
        entry == vsn or not File.dir?(Path.join(releases, entry)) do
      File.cp_r!(Path.join(releases, entry), Path.join([stage, "releases", entry]))
    end

    for app_dir <- boot_applications(release) do
      File.cp_r!(Path.join([release.path, "lib", app_dir]), Path.join([stage, "lib", app_dir]))
    end

    copy_erts(release, stage)
    stage
  end

  @doc false
  # The lib/ directories ("name-vsn") of the applications the current version's .rel file names.
  def boot_applications(%Mix.Release{} = release) do
    rel_file =
      Path.join([release.path, "releases", to_string(release.version), "#{release.name}.rel"])

    case :file.consult(String.to_charlist(rel_file)) do
      {:ok, [{:release, _, _, applications}]} ->
        for application <- applications, do: "#{elem(application, 0)}-#{elem(application, 1)}"

      other ->
        Mix.raise("mendro: cannot read #{Path.relative_to_cwd(rel_file)}: #{inspect(other)}")
    end
  end

  defp copy_erts(%Mix.Release{} = release, stage) do
    erts = "erts-#{release.erts_version}"
    source = to_string(release.erts_source)

    for dir <- ["bin", "lib"], File.dir?(Path.join(source, dir)) do
      File.cp_r!(Path.join(source, dir), Path.join([stage, erts, dir]))
    end

    File.rm(Path.join([stage, erts, "bin/erl.ini"]))
    mix_erl = Path.join([release.path, erts, "bin/erl"])

    if File.exists?(mix_erl) do
      File.cp!(mix_erl, Path.join([stage, erts, "bin/erl"]))
    end
  end
end
